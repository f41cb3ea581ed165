// The little HTTP that webd's push relay (and the live view, sim/viewer)
// needs: one request per connection, a POST with a Content-Length body and
// optional Basic credentials, and an answer built from the relay's result.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace webd {

inline constexpr size_t kMaxHeaderBytes = 8192;
// The relay carries the body as one fifo record of at most 65536 words.
inline constexpr size_t kMaxBodyBytes = 65536 * 4 - 8;

struct Request {
    std::string method, path;
    size_t contentLength = 0;
    bool hasLength = false;
    std::string user, password;  // from "Authorization: Basic", else empty
    std::string host, origin;    // the "Host" and "Origin" headers, else empty
};

// Parses the request line and headers (the text before the blank line).
// Nothing when they are not HTTP.
std::optional<Request> parseHead(const std::string& head);

// Standard base64; nothing for text that is not.
std::optional<std::string> decodeBase64(const std::string& text);
std::string encodeBase64(const std::string& bytes);

// The status line and headers of a response whose body follows until the
// connection closes (a stream).
std::string responseHead(int status, const std::string& contentType,
                         const std::string& extraHeaders = "");

// A whole response: status line from code, headers, body.
std::string response(int status, const std::string& contentType, const std::string& body,
                     const std::string& extraHeaders = "");

// The HTTP status for a relay result: 0 200, 5 401, 6 400, 7 503, else 500.
int statusOfResult(int result);

}  // namespace webd
