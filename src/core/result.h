// Success value or failure text: the one error form the program passes up.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace nuvra {

struct Error {
    std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

// Holds a T at index 0 or an Error at index 1. value(), operator-> and operator* require ok(), and
// error() requires a failure, since std::get throws std::bad_variant_access on the wrong
// alternative.
template <typename T>
class Result {
public:
    // Both constructors are implicit, so a function returning Result<T> can return a T or
    // make_error(...) directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // This rvalue overload moves the value out, as in std::move(r).value().
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Error> v_;
};

// Result without a value.
class Status {
public:
    Status() = default;
    // Only the text is kept. A default Status is a success with an empty error().
    Status(Error e) : failed_(true), error_(std::move(e.text)) {}
    static Status success() { return Status(); }
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    bool failed_ = false;
    std::string error_;
};

}  // namespace nuvra
