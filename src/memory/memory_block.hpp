#pragma once

// The section of the system prompt that carries the memories found for a run, and how any
// stored memory value reads as prompt text.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "memory/index.hpp"

namespace zept::memory {

// The heading, the introduction, one entry per hit in the order given (its text cut to its first
// 2,000 characters, followed by " […]" when cut) and the usage rule; empty text for no hits. The
// block begins with two line feeds so that it can follow the prompt as is.
std::string format_memory_block(const std::vector<memory::ScoredMemory>& hits);

// A string as it is; an interaction ("prompt" and "response") as the prior prompt and answer; a
// knowledge item ("content") as its content; any other object as indented JSON; anything else
// as compact JSON.
std::string memory_text(const json::Value& value);

}  // namespace zept::memory
