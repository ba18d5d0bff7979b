// The op scripts of `player-script` and `transcript-edit`: one op a line,
// "#" comments, words split at spaces, "double quotes" group words and take
// the escapes \" \\ \n \r \t \uXXXX.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrelctl {

struct ScriptOp {
    int line = 0;
    std::vector<std::string> words;
};

struct ScriptError {
    int line = 0;
    std::string message;
};

// Throws ScriptError for an unclosed quote or a bad escape.
std::vector<ScriptOp> parseOpsScript(std::string_view text);
// The script named by --ops: a file, or "-" for stdin.
std::string readOpsSource(const std::string& name);
// A decimal number, "nan" and "inf" included; throws ScriptError otherwise.
double scriptNumber(const ScriptOp& op, std::size_t index);

} // namespace ostrelctl
