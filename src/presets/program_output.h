// What the preset side makes of the output of a program that it runs: it reads an answer only when it has all of it,
// and an error quotes only the start of one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace kivrel {

/// How many characters of a program's output an error quotes: enough to tell what the program said, where a run
/// may keep a mebibyte of it.
inline constexpr std::size_t quoted_output_characters = 300;

/// The trimmed output as an error quotes it: its first `quoted_output_characters` characters, and "…" after them
/// when it holds more.
std::string quoted_output(std::string_view output);

/// Throws ControllerDeploymentError, naming `program` and the bound, when the run kept only the start of a stream.
/// No part of such an answer is read: the dropped rest may take back what the kept start seems to say, and the
/// start may end inside a word or a path.
void require_whole_output(std::string_view program, const platform::ProcessResult& result);

}  // namespace kivrel
