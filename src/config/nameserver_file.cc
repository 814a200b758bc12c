#include "config/nameserver_file.h"

#include <cstring>
#include <span>

#include "config/server_text.h"

namespace dnsq::config {
namespace {

bool is_separator(int c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Splits one line held in a bounded buffer into tokens at runs of blanks,
// tabs and line ends. Each token is NUL-terminated in place, so it can go
// straight to inet_addr; the character overwritten is always a separator or
// the line's own terminator, and nothing past a token is read again.
class LineTokens {
  public:
    explicit LineTokens(std::span<char> line) noexcept : line_(line) {}

    // The next token, or null when the line holds no more.
    const char *next() noexcept {
        while (pos_ < line_.size() && is_separator(line_[pos_])) ++pos_;
        if (pos_ == line_.size()) return nullptr;
        const std::size_t start = pos_;
        while (pos_ < line_.size() && !is_separator(line_[pos_])) ++pos_;
        if (pos_ < line_.size()) {
            line_[pos_] = '\0';
            ++pos_;
        }
        return line_.data() + start;
    }

  private:
    std::span<char> line_;  // the line's characters, its terminator excluded
    std::size_t pos_ = 0;
};

// Hands out the stream's lines, each of at most kMaxLineLength characters
// and NUL-terminated; the rest of a longer line is read and dropped. Stops
// after kMaxFileSize bytes, even inside a line.
class LineReader {
  public:
    explicit LineReader(std::FILE *stream) noexcept : stream_(stream) {}

    // False once the stream (or the part of it that is read) has ended with
    // no characters left. A token that runs on across either cut is only a
    // piece of itself ("192.0.2.10" of "192.0.2.100"): it is left out of the
    // line, and `torn` tells so, so that its line can be passed over.
    bool next(char (&line)[kMaxLineLength + 1], std::size_t &len, bool &torn) noexcept {
        len = 0;
        int c = EOF;
        int after = EOF;  // the first character not kept
        while ((c = get()) != EOF) {
            if (len < kMaxLineLength) {
                line[len++] = static_cast<char>(c);
            } else if (after == EOF) {
                after = c;
            }
            if (c == '\n') break;
        }
        const bool more = len > 0 || c != EOF;
        if (c == EOF && after == EOF && consumed_ == kMaxFileSize) {
            after = std::getc(stream_);
            ++consumed_;  // looked past the cut once
        }
        torn = after != EOF && !is_separator(after) && len > 0 && !is_separator(line[len - 1]);
        while (torn && len > 0 && !is_separator(line[len - 1])) --len;
        line[len] = '\0';
        return more;
    }

  private:
    int get() noexcept {
        if (consumed_ >= kMaxFileSize) return EOF;
        const int c = std::getc(stream_);
        if (c != EOF) ++consumed_;
        return c;
    }

    std::FILE *stream_;
    std::size_t consumed_ = 0;
};

// The open section: whether it is the one asked for is settled when its
// "#Interface" line is read, so the name is compared as that line holds it
// (up to its 1024th character) and never needs to be kept.
struct Section {
    explicit Section(Families converted) noexcept : families(converted) {}

    Families families;
    bool open = false;
    bool sought = false;
    dnsq_addr servers[2];  // the first `count` hold servers
    std::size_t count = 0;

    void start(bool is_sought) noexcept {
        open = true;
        sought = is_sought;
        count = 0;
    }
    void add_server(const char *text) noexcept {
        // Counted first: a device's name past the second server costs
        // nothing. A failed parse leaves its location as it was.
        if (count < 2 && parse_server(text, families, servers[count])) ++count;
    }
};

// One pass, as read_servers says, keeping what `families` converts.
bool chosen(std::FILE *stream, const char *ifname, Section &section) noexcept {
    if (stream == nullptr) return false;
    char line[kMaxLineLength + 1];
    LineReader reader(stream);
    std::size_t len = 0;
    bool torn = false;
    while (reader.next(line, len, torn)) {
        LineTokens tokens({line, ::strnlen(line, len)});
        const char *keyword = tokens.next();
        if (keyword == nullptr) continue;
        // A line whose keyword or second token was cut is passed over whole:
        // it neither closes a section nor opens one.
        const char *second = tokens.next();
        if (second == nullptr && torn) continue;
        if (std::strcmp(keyword, "#Interface") == 0) {
            // Any "#Interface" line, named or not, closes the sought section.
            if (section.open && section.sought) break;
            if (second == nullptr) continue;
            section.start(ifname == nullptr || std::strcmp(second, ifname) == 0);
        } else if (std::strcmp(keyword, "nameserver") == 0) {
            if (section.open && second != nullptr) section.add_server(second);
        }
    }
    return section.open && section.sought;
}

}  // namespace

int read_servers(std::FILE *stream, const char *ifname, Families families, dnsq_addr *primary,
                 dnsq_addr *secondary) noexcept {
    Section section(families);
    const bool found = chosen(stream, ifname, section);
    const std::size_t count = found ? section.count : 0;
    clear(*primary);
    clear(*secondary);
    if (count > 0) *primary = section.servers[0];
    if (count > 1) *secondary = section.servers[1];
    return found ? 0 : -1;
}

int read_servers(std::FILE *stream, const char *ifname, in_addr_t *primary,
                 in_addr_t *secondary) noexcept {
    dnsq_addr servers[2];
    const int result = read_servers(stream, ifname, Families::kIpv4, &servers[0], &servers[1]);
    *primary = ipv4_of(servers[0]);
    *secondary = ipv4_of(servers[1]);
    return result;
}

int read_servers(std::FILE *stream, const char *ifname, dnsq_addr *primary,
                 dnsq_addr *secondary) noexcept {
    return read_servers(stream, ifname, Families::kBoth, primary, secondary);
}

}  // namespace dnsq::config
