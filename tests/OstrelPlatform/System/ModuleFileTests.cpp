// A library's file checked before it is mapped: whole, of this machine's
// kind, every segment within the file, and its build-id read; a file cut
// short anywhere inside what is mapped, or no library at all, is refused.
#include "OstrelPlatform/System/ModuleFile.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;

namespace {

#if defined(__aarch64__)
constexpr Elf64_Half thisMachine = EM_AARCH64;
#else
constexpr Elf64_Half thisMachine = EM_X86_64;
#endif

// A small shared library's image: its header, a loaded segment over the
// whole file, a dynamic segment and a note segment with a GNU build-id.
struct Image {
    static constexpr std::size_t noteAt = 512, dynamicAt = 1024, size = 4096;
    std::vector<std::byte> bytes = std::vector<std::byte>(size);

    Image()
    {
        Elf64_Ehdr header{};
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_DYN;
        header.e_machine = thisMachine;
        header.e_version = EV_CURRENT;
        header.e_phoff = sizeof header;
        header.e_ehsize = sizeof header;
        header.e_phentsize = sizeof(Elf64_Phdr);
        header.e_phnum = 3;
        put(0, header);
        const unsigned char id[] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x23};
        Elf64_Nhdr note{4, sizeof id, NT_GNU_BUILD_ID};
        put(noteAt, note);
        std::memcpy(bytes.data() + noteAt + sizeof note, "GNU", 4);
        std::memcpy(bytes.data() + noteAt + sizeof note + 4, id, sizeof id);
        segment(0) = {PT_LOAD, PF_R | PF_X, 0, 0, 0, size, size, 4096};
        segment(1) = {PT_DYNAMIC, PF_R, dynamicAt, dynamicAt, dynamicAt, 256, 256, 8};
        segment(2) = {PT_NOTE, PF_R, noteAt, noteAt, noteAt, sizeof note + 4 + 8, sizeof note + 4 + 8, 4};
    }
    template <class T>
    void put(std::size_t at, const T& value)
    {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    Elf64_Ehdr& header() { return *reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
    Elf64_Phdr& segment(int i) { return reinterpret_cast<Elf64_Phdr*>(bytes.data() + sizeof(Elf64_Ehdr))[i]; }
};

// check() over the first `size` bytes of an image.
std::string checked(const std::vector<std::byte>& bytes, std::size_t size)
{
    const ModuleFile::Reader read = [&](std::uint64_t offset, std::span<std::byte> out) {
        if (offset > size || size - offset < out.size())
            return false;
        std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    };
    return ModuleFile::check(read, size);
}

// The reason check() refuses an image for, "" when it takes it.
std::string refusal(const std::vector<std::byte>& bytes, std::size_t size)
{
    try {
        checked(bytes, size);
        return "";
    } catch (const ModuleFile::Refused& e) {
        return e.what();
    }
}

TEST(ModuleFile, AWholeLibraryGivesItsBuildId)
{
    const Image image;
    EXPECT_EQ(checked(image.bytes, Image::size), "deadbeef0123");
}

// Cut anywhere before the end of what the loader maps: in the header, in the
// program headers, inside a segment, one byte short of the end.
TEST(ModuleFile, AFileCutShortInsideWhatIsMappedIsRefused)
{
    const Image image;
    for (const std::size_t cut : {std::size_t(0), std::size_t(10), sizeof(Elf64_Ehdr) - 1,
                                  sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr), Image::noteAt + 4, std::size_t(2048),
                                  Image::size - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_NE(refusal(image.bytes, cut), "");
    }
    EXPECT_NE(refusal(image.bytes, 2048).find("is cut short: its segments need 4096 bytes, the file has 2048"),
              std::string::npos)
        << refusal(image.bytes, 2048);
    // Bytes past the segments (debug sections, section headers) are not mapped.
    Image shorter;
    shorter.segment(0).p_filesz = 2048;
    EXPECT_EQ(checked(shorter.bytes, 2048), "deadbeef0123");
}

TEST(ModuleFile, WhatIsNoLibraryOfThisMachineIsRefused)
{
    struct Case {
        const char* what;
        void (*change)(Image&);
        const char* reason;
    };
    const Case cases[] = {
        {"text", [](Image& i) { std::memcpy(i.bytes.data(), "#!/bin/sh\n", 10); }, "is not a library"},
        {"32-bit", [](Image& i) { i.header().e_ident[EI_CLASS] = ELFCLASS32; }, "another kind of processor"},
        {"other machine", [](Image& i) { i.header().e_machine = EM_RISCV; }, "another kind of processor"},
        {"program", [](Image& i) { i.header().e_type = ET_EXEC; }, "is not a shared library"},
        {"object", [](Image& i) { i.header().e_type = ET_REL; }, "is not a shared library"},
        {"no headers", [](Image& i) { i.header().e_phnum = 0; }, "no program headers"},
        {"odd headers", [](Image& i) { i.header().e_phentsize = 32; }, "no program headers"},
        {"headers past the end", [](Image& i) { i.header().e_phoff = Image::size - 8; }, "is cut short"},
        {"headers past any end", [](Image& i) { i.header().e_phoff = ~std::uint64_t(0) - 8; }, "is cut short"},
        {"segment past any end", [](Image& i) { i.segment(1).p_offset = ~std::uint64_t(0) - 8; }, "past any file"},
        {"nothing to load", [](Image& i) { i.segment(0).p_type = PT_NULL; }, "nothing for the dynamic loader"},
        {"not dynamic", [](Image& i) { i.segment(1).p_type = PT_NULL; }, "nothing for the dynamic loader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        c.change(image);
        const std::string why = refusal(image.bytes, Image::size);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

// A library without a build-id is taken with none; a note that overruns
// its segment, another note or a bare name is no build-id.
TEST(ModuleFile, ABuildIdIsReadOnlyFromAWholeGnuNote)
{
    struct Case {
        const char* what;
        void (*change)(Image&);
    };
    const Case cases[] = {
        {"no note segment", [](Image& i) { i.segment(2).p_type = PT_NULL; }},
        {"empty note segment", [](Image& i) { i.segment(2).p_filesz = 0; }},
        {"other owner", [](Image& i) { std::memcpy(i.bytes.data() + Image::noteAt + 12, "XYZ", 4); }},
        {"other type", [](Image& i) { reinterpret_cast<Elf64_Nhdr*>(i.bytes.data() + Image::noteAt)->n_type = 1; }},
        {"overrun", [](Image& i) { reinterpret_cast<Elf64_Nhdr*>(i.bytes.data() + Image::noteAt)->n_descsz = 4000; }},
        {"huge name", [](Image& i) { reinterpret_cast<Elf64_Nhdr*>(i.bytes.data() + Image::noteAt)->n_namesz = ~0u; }},
        {"empty id", [](Image& i) { reinterpret_cast<Elf64_Nhdr*>(i.bytes.data() + Image::noteAt)->n_descsz = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        c.change(image);
        EXPECT_EQ(checked(image.bytes, Image::size), "");
    }
}

// The names the dynamic loader reads: the libraries needed and the folders
// of the run path (DT_RPATH only without DT_RUNPATH); names that lie outside
// the segments or run past the file are refused, never read from elsewhere.
TEST(ModuleFile, TheDynamicSectionsNamesAreReadWithinTheFile)
{
    // The names at 2048 (inside the loaded segment, at the same address).
    constexpr std::size_t names = 2048;
    const auto withNames = [](std::vector<Elf64_Dyn> entries) {
        Image image;
        const char text[] = "\0libwhisper.so.1\0libc.so.6\0/opt/a:$ORIGIN\0/old";
        std::memcpy(image.bytes.data() + names, text, sizeof text);
        entries.push_back({DT_NULL, {0}});
        for (std::size_t i = 0; i < entries.size(); ++i)
            image.put(Image::dynamicAt + i * sizeof(Elf64_Dyn), entries[i]);
        return image;
    };
    const Elf64_Dyn table{DT_STRTAB, {names}}, size{DT_STRSZ, {48}};
    const Elf64_Dyn whisper{DT_NEEDED, {1}}, libc{DT_NEEDED, {17}}, runPath{DT_RUNPATH, {27}}, rPath{DT_RPATH, {42}};

    const auto read = [](const Image& image) {
        const ModuleFile::Reader reader = [&](std::uint64_t offset, std::span<std::byte> out) {
            if (offset > Image::size || Image::size - offset < out.size())
                return false;
            std::memcpy(out.data(), image.bytes.data() + offset, out.size());
            return true;
        };
        return ModuleFile::inspect(reader, Image::size);
    };
    const auto library = read(withNames({table, size, whisper, libc, rPath, runPath}));
    EXPECT_EQ(library.buildId, "deadbeef0123");
    EXPECT_EQ(library.needed, (std::vector<std::string>{"libwhisper.so.1", "libc.so.6"}));
    EXPECT_EQ(library.runPath, (std::vector<std::string>{"/opt/a", "$ORIGIN"}));
    EXPECT_EQ(read(withNames({table, size, rPath})).runPath, std::vector<std::string>{"/old"});
    EXPECT_TRUE(read(withNames({})).needed.empty());

    struct Case {
        const char* what;
        std::vector<Elf64_Dyn> entries;
        const char* reason;
    };
    const Case cases[] = {
        {"no names", {whisper}, "outside its segments"},
        {"names past the segments", {{DT_STRTAB, {Image::size - 8}}, size, whisper}, "outside its segments"},
        {"names past any address", {{DT_STRTAB, {~std::uint64_t(0) - 8}}, size, whisper}, "outside its segments"},
        {"a name past the names", {table, size, {DT_NEEDED, {48}}}, "past the end of its dynamic names"},
        {"a name without its end", {table, {DT_STRSZ, {5}}, whisper}, "without an end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        try {
            read(withNames(c.entries));
        } catch (const ModuleFile::Refused& e) {
            why = e.what();
        }
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

// The file's own checks: a folder or a pipe is no library; a real one (the
// C library this test runs on) gives its build-id.
TEST(ModuleFile, AnOpenFileIsCheckedAsItStands)
{
    test::TempDir dir;
    const auto refusedFor = [](const std::filesystem::path& path) -> std::string {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        std::string why;
        try {
            ModuleFile::check(fd);
        } catch (const ModuleFile::Refused& e) {
            why = e.what();
        }
        ::close(fd);
        return why;
    };
    EXPECT_EQ(refusedFor(dir.path()), "is a folder, not a library");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(refusedFor(dir / "pipe"), "is not a regular file");
    const Image image;
    std::ofstream(dir / "cut.so", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(Image::size / 2));
    EXPECT_NE(refusedFor(dir / "cut.so").find("is cut short"), std::string::npos);

    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &info), 0);
    const int fd = ::open(info.dli_fname, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << info.dli_fname;
    const auto library = ModuleFile::inspect(fd);
    ::close(fd);
    EXPECT_GE(library.buildId.size(), 16u) << info.dli_fname;
    EXPECT_EQ(library.buildId.find_first_not_of("0123456789abcdef"), std::string::npos) << library.buildId;
    // The C library needs the dynamic loader.
    EXPECT_TRUE(std::any_of(library.needed.begin(), library.needed.end(),
                            [](const std::string& name) { return name.starts_with("ld-linux"); }))
        << info.dli_fname;
}

} // namespace
