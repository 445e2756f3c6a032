/*
 * Holds a fixed table of model descriptions as compile-time constants, together with a version
 * string and the id of a fallback profile. Nothing is computed or allocated here: the text fields
 * are views of string literals, which live as long as the program, so entries can be copied freely
 * and read from any thread. The fallback id is tied to the table only by its spelling, so the row
 * with that id has to keep it.
 */
#pragma once

// The built-in model catalog: the curated models the application offers as ready-made profiles,
// and the content of "models.manifest.json" when the file is first created.

#include <array>
#include <cstdint>
#include <string_view>

namespace zept::models::manifest {

// A separate literal that is not derived from the rows, so editing the table leaves it unchanged.
inline constexpr std::string_view k_builtin_catalog_version = "1.0.0";

// The profile a run uses when neither the request, the settings nor the agent name one.
inline constexpr std::string_view k_last_resort_profile_id = "openai-gpt_4o_mini";

// An aggregate filled by position: the rows name no members, so the order of declaration here is
// the order of values in each row. The first seven members share one type, so swapping two of
// them, such as badge and category, would still compile and put the texts in the wrong places.
struct BuiltinCatalogEntry {
  // For example, provider "ollama" and model "llama3.2:latest" give "ollama-llama3_2_latest".
  // Three characters become the same "_", so the model id cannot be recovered from this one and is
  // held separately.
  std::string_view id;  // provider id, "-", model id with "-", "." and ":" turned into "_"
  std::string_view provider_id;
  std::string_view model_id;
  std::string_view name;
  std::string_view description;
  std::string_view badge;
  // One of five lower-case words in the rows: fast, reasoning, economy, flagship or local. Unlike
  // the badge, which is free display text, it repeats across rows as a grouping.
  std::string_view category;
  double temperature;
  std::uint32_t max_tokens;
  // In tokens, and larger than max_tokens in every row; the largest, 2097152, is twice 1048576 and
  // fits easily in 32 bits.
  std::uint32_t context_window;
  // Independent of the badge wording: "openai-gpt_4o_mini" is true here though its badge reads
  // "Fast & Economical".
  bool recommended;
};

// Sixteen entries, all enabled, in catalog order.
inline constexpr std::array<BuiltinCatalogEntry, 16> k_builtin_catalog{{
    {"google-gemini_2_0_flash", "google", "gemini-2.0-flash", "Gemini 2.0 Flash (Google)",
     "Recommended flagship fast multimodal model with generous free tier", "Recommended / Fast",
     "fast", 0.2, 8192, 1048576, true},
    {"google-gemini_2_5_flash", "google", "gemini-2.5-flash", "Gemini 2.5 Flash (Google)",
     "Next-generation ultra-fast multimodal model with large context", "Next-Gen Speed", "fast",
     0.2, 8192, 1048576, false},
    {"google-gemini_1_5_pro", "google", "gemini-1.5-pro", "Gemini 1.5 Pro (Google)",
     "Deep analysis model with 2M token context window", "Deep Analysis / 2M Context", "reasoning",
     0.2, 8192, 2097152, false},
    {"google-gemini_2_0_flash_lite", "google", "gemini-2.0-flash-lite",
     "Gemini 2.0 Flash-Lite (Google)", "Cost-efficient lightweight model for high-frequency tasks",
     "Economy", "economy", 0.2, 8192, 1048576, false},
    {"openai-gpt_4o_mini", "openai", "gpt-4o-mini", "GPT-4o Mini (OpenAI)",
     "Fast, highly efficient, affordable model for everyday reasoning", "Fast & Economical", "fast",
     0.3, 4096, 128000, true},
    {"openai-gpt_4o", "openai", "gpt-4o", "GPT-4o (OpenAI)",
     "Flagship high-intelligence model for reasoning and complex coding", "Flagship", "flagship",
     0.2, 8192, 128000, false},
    {"openai-o3_mini", "openai", "o3-mini", "o3-mini (OpenAI)",
     "Specialized advanced reasoning for STEM, logic, and code synthesis", "STEM & Reasoning",
     "reasoning", 0.2, 8192, 200000, false},
    {"openai-o1", "openai", "o1", "o1 (OpenAI)",
     "Deepest reasoning model designed to think before answering", "Deep Reasoning", "reasoning",
     0.2, 8192, 200000, false},
    {"openai-chatgpt_4o_latest", "openai", "chatgpt-4o-latest", "ChatGPT-4o Latest (OpenAI)",
     "Dynamic ChatGPT research model continuously updated by OpenAI", "Latest Research", "flagship",
     0.2, 8192, 128000, false},
    {"anthropic-claude_3_7_sonnet_20250219", "anthropic", "claude-3-7-sonnet-20250219",
     "Claude 3.7 Sonnet (Anthropic)",
     "State-of-the-art hybrid reasoning, coding, and nuanced writing model",
     "Recommended / Hybrid Reasoning", "reasoning", 0.2, 8192, 200000, true},
    {"anthropic-claude_3_5_sonnet_20241022", "anthropic", "claude-3-5-sonnet-20241022",
     "Claude 3.5 Sonnet (Anthropic)",
     "High intelligence for complex coding, analysis, and synthesis", "Flagship", "flagship", 0.2,
     8192, 200000, false},
    {"anthropic-claude_3_5_haiku_20241022", "anthropic", "claude-3-5-haiku-20241022",
     "Claude 3.5 Haiku (Anthropic)", "Ultra-fast lightweight model for low-latency tasks",
     "Ultra-Fast", "fast", 0.3, 4096, 200000, false},
    {"anthropic-claude_3_opus_20240229", "anthropic", "claude-3-opus-20240229",
     "Claude 3 Opus (Anthropic)", "Deep reasoning model for open-ended exploration and research",
     "Deep Reasoning", "reasoning", 0.2, 8192, 200000, false},
    {"ollama-llama3_2_latest", "ollama", "llama3.2:latest", "Llama 3.2 (Ollama Local)",
     "Meta Llama 3.2 lightweight local model running on user machine", "Local / Private", "local",
     0.2, 8192, 32768, false},
    {"ollama-qwen2_5_coder_latest", "ollama", "qwen2.5-coder:latest",
     "Qwen 2.5 Coder (Ollama Local)",
     "Alibaba Qwen 2.5 Coder specialized for code and technical reasoning", "Local / Code", "local",
     0.1, 8192, 32768, false},
    {"ollama-deepseek_r1_latest", "ollama", "deepseek-r1:latest", "DeepSeek R1 (Ollama Local)",
     "DeepSeek distilled reasoning model running locally", "Local / Reasoning", "local", 0.6, 8192,
     32768, false},
}};

}  // namespace zept::models::manifest
