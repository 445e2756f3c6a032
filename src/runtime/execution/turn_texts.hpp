#pragma once

// The fixed texts a run adds to the conversation besides its system prompt: the grounded files
// block, the framing of the user's turn, the corrective notices and the final synthesis request.

#include <string>
#include <string_view>

namespace zept::runtime::execution {

inline constexpr std::string_view k_notice_follow_through =
    "[SYSTEM NOTIFICATION]\nPlease complete your remaining planned actions or provide your final "
    "concise response to the user.";
inline constexpr std::string_view k_notice_language =
    "[SYSTEM NOTIFICATION]\nPlease ensure your response is written in clear, fluent Vietnamese "
    "directly answering the user.";
inline constexpr std::string_view k_notice_save_to_disk =
    "[SYSTEM NOTIFICATION]\nYou provided raw formatted code/data in the chat without saving it "
    "to disk. If the user requested an output file, please use `filesystem_write` to save it to "
    "`workings/` or `output/` with the appropriate filename requested by the user, and provide a "
    "concise summary in chat.";
inline constexpr std::string_view k_notice_no_memory_dumping =
    "[SYSTEM NOTIFICATION - NO MEMORY DUMPING]\nYou dumped raw background memory transcripts "
    "into the output without performing the requested work or calling necessary tools. Please "
    "execute the required tools (`web_search`, `web_fetch`, `excel_read`, etc.) to fulfill the "
    "user request directly.";
inline constexpr std::string_view k_notice_web_research =
    "[SYSTEM NOTIFICATION - MANDATORY WEB RESEARCH POLICY]\nYou have NOT executed `web_search` "
    "or `web_fetch` to inspect the live web content yet! Do NOT regurgitate old memory notes or "
    "guess. You MUST call `web_search` (with targeted keywords) or `web_fetch` (with the specific "
    "URL) right now to retrieve the live data.";
inline constexpr std::string_view k_notice_data_grounding =
    "[SYSTEM NOTIFICATION - MANDATORY DATA GROUNDING POLICY]\nYou have NOT executed `excel_read` "
    "or `filesystem_read` to inspect the authentic file on disk yet! You MUST NEVER invent, "
    "guess, or hallucinate records. Call `excel_read` (or `filesystem_read`) right now to read "
    "the actual rows.";
inline constexpr std::string_view k_final_synthesis_request =
    "Based on all observations, tools executed, and context gathered above, please provide a "
    "concise final summary of your findings, any blockers encountered, and your conclusion for "
    "the user.";

// The reasons a stagnation notice names.
inline constexpr std::string_view k_stagnation_consecutive_failures =
    "Consecutive tool execution failures";
std::string repeated_call_reason(std::string_view tool);

// The notice sent as a "system" message when the run repeats itself.
std::string stagnation_notice(std::string_view reason);

// The block of the files the user's input names with "@", around their summaries.
std::string grounded_files_block(std::string_view summaries);

// The user's turn: with attached context "{block}Context:\n{context}\n\nUser request:\n{input}",
// with only a grounded files block "{block}User request:\n{input}", else the input alone.
std::string user_turn(std::string_view grounded_block, std::string_view context,
                      std::string_view input);

}  // namespace zept::runtime::execution
