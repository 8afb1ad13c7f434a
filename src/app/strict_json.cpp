/*
 * Turns JSON text into a JsonValue tree, and writes strings back out as JSON. The text goes
 * through nlohmann's SAX parser, whose events drive a builder: an opening bracket pushes an
 * unfinished container, and a scalar or a closing bracket hands a finished value to the container
 * on top. The value that finds no open container is the document itself. A handler that returns
 * false ends the parse, and the caller then gets none rather than a partial tree.
 */
#include "app/strict_json.hpp"

#include "sys/quoted_string.hpp"

#include <nlohmann/json.hpp>

namespace quorvex::app {

namespace {

// Builds JsonValue trees from nlohmann's SAX events. Containers under construction sit on a
// stack; a finished value is attached to its parent (with the pending key for objects).
class Builder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Builder(std::size_t max_depth)
        : m_max_depth(max_depth)
    {
    }

    // Meaningful only after the parse succeeded: text such as `1 2` has already stored a result by
    // the time the second value is refused.
    std::optional<JsonValue> take() { return std::move(m_result); }

    bool null() override { return attach(JsonValue {}); }
    bool boolean(bool value) override
    {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = value;
        return attach(std::move(v));
    }
    bool number_integer(number_integer_t value) override
    {
        JsonValue v;
        v.kind = JsonValue::Kind::Integer;
        v.integer = value;
        return attach(std::move(v));
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        JsonValue v;
        v.kind = JsonValue::Kind::Unsigned;
        v.unsigned_integer = value;
        return attach(std::move(v));
    }
    bool number_float(number_float_t value, string_t const&) override
    {
        JsonValue v;
        v.kind = JsonValue::Kind::Float;
        v.floating = value;
        return attach(std::move(v));
    }
    bool string(string_t& value) override
    {
        JsonValue v;
        v.kind = JsonValue::Kind::String;
        v.string = std::move(value);
        return attach(std::move(v));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JsonValue::Kind::Object); }
    bool key(string_t& value) override
    {
        // The key waits in its object's slot until the value is complete. In `{"a":{"b":1}}` the
        // inner object has its own slot, so "a" survives the reading of "b".
        m_keys.back() = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override
    {
        return false;
    }

private:
    bool open(JsonValue::Kind kind)
    {
        // Checked before the push, so the limit counts open containers: with a limit of 2, `[[1]]`
        // passes and `[[[1]]]` is refused at its third bracket.
        if (m_stack.size() >= m_max_depth)
            return false;
        JsonValue v;
        v.kind = kind;
        m_stack.push_back(std::move(v));
        // Arrays get an unused slot too, which keeps both stacks at the same height.
        m_keys.emplace_back();
        return true;
    }

    bool close()
    {
        // Both stacks are popped before attaching, so that the value lands in the parent, under
        // the parent's pending key.
        JsonValue done = std::move(m_stack.back());
        m_stack.pop_back();
        m_keys.pop_back();
        return attach(std::move(done));
    }

    bool attach(JsonValue value)
    {
        if (m_stack.empty()) {
            m_result = std::move(value);
            return true;
        }
        auto& parent = m_stack.back();
        if (parent.kind == JsonValue::Kind::Array)
            parent.elements.push_back(std::move(value));
        else
            parent.members.push_back(JsonMember { std::move(m_keys.back()), std::move(value) });
        return true;
    }

    std::size_t m_max_depth;
    std::vector<JsonValue> m_stack;
    std::vector<std::string> m_keys;
    std::optional<JsonValue> m_result;
};

}

std::optional<std::uint64_t> JsonValue::as_unsigned() const
{
    if (kind == Kind::Unsigned)
        return unsigned_integer;
    // The check comes before the cast, which would turn -1 into a huge number. A float such as 3.0
    // is not accepted as an integer here.
    if (kind == Kind::Integer && integer >= 0)
        return static_cast<std::uint64_t>(integer);
    return std::nullopt;
}

std::optional<double> JsonValue::as_number() const
{
    switch (kind) {
    case Kind::Integer:
        // Beyond 2^53 a double cannot hold every integer: 9007199254740993 comes out as
        // 9007199254740992.
        return static_cast<double>(integer);
    case Kind::Unsigned:
        return static_cast<double>(unsigned_integer);
    case Kind::Float:
        return floating;
    default:
        return std::nullopt;
    }
}

std::optional<JsonValue> parse_json_strict(std::string_view text, std::size_t max_depth)
{
    Builder builder(max_depth);
    bool ok = false;
    // An exception of the library counts as refused text, so the caller has one kind of failure to
    // handle. Others, such as running out of memory, pass through.
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true);
    } catch (nlohmann::json::exception const&) {
        ok = false;
    }
    if (!ok)
        return std::nullopt;
    return builder.take();
}

void append_json_string(std::string& out, std::string_view text)
{
    sys::append_quoted(out, text, sys::QuotedFormat::Json);
}

}
