#pragma once

#include <cstddef>
#include <string_view>

namespace tavok {

// What one value of an enum stands for: its text (or texts) kept in one
// table per enum instead of a switch in every place that needs it.
template <typename E, typename T>
struct EnumEntry {
    E value;
    T text;
};

// Whether V is a named enumerator of its enum: the compiler spells a named
// value by its name ("tavok::CheckRule::Utf8", "(anonymous namespace)::E::A"),
// any other as a cast ending in the number ("(tavok::CheckRule)13").
template <auto V>
constexpr bool IsEnumerator() {
    constexpr std::string_view f = __PRETTY_FUNCTION__;
    constexpr auto start = f.find("V = ") + 4;
    constexpr std::string_view value = f.substr(start, f.find_first_of(";]", start) - start);
    constexpr auto close = value.rfind(')');
    constexpr std::string_view tail = close == std::string_view::npos ? value : value.substr(close + 1);
    return tail.find_first_not_of("-0123456789") != std::string_view::npos;
}

// Whether the table holds every enumerator of E once, in the order they are
// declared from 0 on, and nothing beyond the last. Every table of a whole enum
// is checked with it: static_assert(CoversEnum(kTable)).
template <typename E, typename T, std::size_t N>
constexpr bool CoversEnum(const EnumEntry<E, T> (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(table[i].value) != i) return false;
    return !IsEnumerator<static_cast<E>(N)>();
}

// The text of `value`; `otherwise` for a value the table does not hold (a
// table may name only some values, e.g. the exit statuses that have a word).
template <typename E, typename T, std::size_t N>
constexpr T EnumText(const EnumEntry<E, T> (&table)[N], E value, T otherwise = T{}) {
    for (const EnumEntry<E, T>& e : table)
        if (e.value == value) return e.text;
    return otherwise;
}

}  // namespace tavok
