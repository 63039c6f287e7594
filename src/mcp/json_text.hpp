#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace pos::mcp {

// The text of parts of a JSON message as the sender wrote it. A parsed number keeps only
// its value as a double or a 64-bit integer, so an id like 18446744073709551616 or 1e2
// would come back in another form; its text, copied, is the id exactly as written.
//
// Both functions expect `text` to be valid JSON (the message has been parsed already)
// and never read outside it.

/// The text of the value of the member `key` of the object `text` (white space around
/// it left out), or nothing when `text` is not an object or has no such member. A key
/// written with escapes counts as the text it stands for; of repeated keys the last one
/// counts, as in the parsed message.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

/// The texts of the elements of the array `text`, in order (white space around each left
/// out); empty when `text` is not an array.
std::vector<std::string_view> element_texts(std::string_view text);

}  // namespace pos::mcp
