#pragma once
// Codex's ~/.codex/config.toml holds its MCP servers as TOML tables,
// [mcp_servers.<name>] (and an [mcp_servers.<name>.env] of the user's). The
// file is the user's, commented and laid out by hand: it is changed line by
// line, never rewritten. An install replaces the server's own tables where
// they stand, or appends them after a blank line; a remove takes exactly
// those tables out (with the blank line before them). Every other byte
// stays: comments, blank lines, other tables, the order of everything.
//
// What cannot be read safely is refused, not guessed at: multi-line
// strings, text that is not TOML as far as statements go, a server defined
// otherwise than by its own tables (dotted keys, an inline table, an array
// of tables), the server's tables apart from each other, and "mcp_servers"
// itself given as a value.

#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"

namespace orvo::mcp::toml {

// The table text of a server entry (command, args, env; json form as
// serverEntry makes it): [mcp_servers.<name>] with the name quoted when it
// is not a bare key, strings escaped. Every value must be a string: an
// error otherwise.
Result<std::string> ServerTable(std::string_view name, const json::Object& entry,
                                std::string_view newline = "\n");

// The text with the server's tables replaced by `table`, or `table`
// appended when the server has none.
Result<std::string> SetServer(std::string_view text, std::string_view name, std::string_view table);

// The text without the server's tables; nullopt when it has none.
Result<std::optional<std::string>> RemoveServer(std::string_view text, std::string_view name);

// Whether the text defines the server, in any form.
Result<bool> HasServer(std::string_view text, std::string_view name);

// The line end the text uses ("\r\n" or "\n").
std::string_view NewlineOf(std::string_view text);

}  // namespace orvo::mcp::toml
