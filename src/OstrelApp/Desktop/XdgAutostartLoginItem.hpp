// The login item as an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/com.vendrix.Ostrel.desktop, which desktops that
// follow the XDG autostart rules start at login. No Qt: plain files.
#pragma once

#include "OstrelApp/LoginItem.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel {

class XdgAutostartLoginItem final : public LoginItem {
public:
    static constexpr std::string_view entryName = "com.vendrix.Ostrel.desktop";

    // folder: where the entry lives (Paths::autostartDir() by default).
    explicit XdgAutostartLoginItem(std::filesystem::path folder);
    XdgAutostartLoginItem();

    std::filesystem::path entryFile() const { return folder_ / entryName; }

    // Enabled while the entry exists and does not say Hidden=true.
    LoginItemStatus status() override;
    // Writes the entry atomically, creating the folder when missing.
    void registerItem(const std::filesystem::path& program) override;
    void unregisterItem() override;

    // The whole entry for `program`. Throws std::invalid_argument for a path
    // that is not absolute or holds a control character (a line break would
    // add keys) or invalid UTF-8.
    static std::string entryText(const std::filesystem::path& program);
    // `program` as the Exec key's value: one double-quoted argument with
    // '"', '`', '$' and '\' escaped by '\', '%' as "%%", and the string
    // escape of '\' applied on top.
    static std::string execValue(std::string_view program);

private:
    std::filesystem::path folder_;
};

} // namespace ostrel
