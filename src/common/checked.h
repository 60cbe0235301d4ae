#pragma once
// Arithmetic on numbers read from input files: the exact result, or none
// when it does not fit the result type. A time stamp near 2^63 must end in
// a refusal, never wrap into a negative length.

#include <optional>

namespace velmora {

template <class R, class A, class B>
std::optional<R> checked_add(A a, B b)
{
    R r;
    if (__builtin_add_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

template <class R, class A, class B>
std::optional<R> checked_sub(A a, B b)
{
    R r;
    if (__builtin_sub_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

template <class R, class A, class B>
std::optional<R> checked_mul(A a, B b)
{
    R r;
    if (__builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

} // namespace velmora
