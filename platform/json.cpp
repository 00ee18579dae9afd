/*
 * Builds a tree of values and writes it out as JSON text. operator[] and push first turn a value
 * of another kind into an empty object or array, discarding what it held, so a tree can grow from
 * null. dump then walks it through the recursive dumpTo, which appends to one shared string and
 * sends strings and keys through appendJsonString.
 */
#include "platform/json.h"

#include <cmath>
#include <cstdio>

namespace kelvane {

Json& Json::operator[](std::string_view key)
{
    if (!std::holds_alternative<Object>(value_))
        value_ = Object{};
    auto& members = std::get<Object>(value_);
    for (auto& [k, v] : members)
        if (k == key)
            return v;
    // The reference returned points into the vector, so adding another member to the same object
    // may invalidate it.
    members.emplace_back(std::string(key), Json());
    return members.back().second;
}

void Json::push(Json v)
{
    if (!std::holds_alternative<Array>(value_))
        value_ = Array{};
    std::get<Array>(value_).push_back(std::move(v));
}

void appendJsonString(std::string& out, std::string_view s)
{
    out += '"';
    // Unsigned, because a UTF-8 byte of 0x80 or more could be negative as a plain char and pass
    // the test below 0x20; such bytes are copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

std::string Json::dump(int indent) const
{
    std::string out;
    dumpTo(out, indent, 0);
    return out;
}

void Json::dumpTo(std::string& out, int indent, int depth) const
{
    auto newline = [&](int d) {
        // An indent of 0 still breaks lines, just without leading spaces.
        if (indent < 0)
            return;
        out += '\n';
        out.append(static_cast<std::size_t>(indent * d), ' ');
    };
    if (std::holds_alternative<std::nullptr_t>(value_)) {
        out += "null";
    } else if (auto* b = std::get_if<bool>(&value_)) {
        out += *b ? "true" : "false";
    } else if (auto* i = std::get_if<std::int64_t>(&value_)) {
        out += std::to_string(*i);
    } else if (auto* d = std::get_if<double>(&value_)) {
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(*d)) {
            out += "null";
        } else {
            char buf[32];
            // Seventeen significant digits let a double be read back exactly: 0.1 is written as
            // 0.10000000000000001, and 2.0 as plain 2.
            std::snprintf(buf, sizeof buf, "%.17g", *d);
            out += buf;
        }
    } else if (auto* s = std::get_if<std::string>(&value_)) {
        appendJsonString(out, *s);
    } else if (auto* a = std::get_if<Array>(&value_)) {
        out += '[';
        bool first = true;
        for (const auto& v : *a) {
            if (!first)
                out += indent < 0 ? ", " : ",";
            first = false;
            newline(depth + 1);
            v.dumpTo(out, indent, depth + 1);
        }
        // An empty array stays "[]" even in the pretty form.
        if (!a->empty())
            newline(depth);
        out += ']';
    } else if (auto* o = std::get_if<Object>(&value_)) {
        out += '{';
        bool first = true;
        for (const auto& [k, v] : *o) {
            if (!first)
                out += indent < 0 ? ", " : ",";
            first = false;
            newline(depth + 1);
            appendJsonString(out, k);
            out += ": ";
            v.dumpTo(out, indent, depth + 1);
        }
        if (!o->empty())
            newline(depth);
        out += '}';
    }
}

} // namespace kelvane
