// The little SQL that rooms and friends need, written once for both
// backends: statements with ? placeholders, values and results as text.
// Each backend runs a unit of work inside one of its own write transactions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ludra::service {

// One parameter, kept as text; `type` lets the embedded backend bind
// numbers as numbers.
struct SqlValue {
    enum class Type { null, integer, real, text };
    SqlValue(std::nullptr_t) {}                                                // NOLINT: implicit on purpose
    SqlValue(std::string s) : type(Type::text), text(std::move(s)) {}          // NOLINT
    SqlValue(const char* s) : type(Type::text), text(std::string(s)) {}        // NOLINT
    SqlValue(std::int64_t n) : type(Type::integer), text(std::to_string(n)) {}  // NOLINT
    SqlValue(int n) : type(Type::integer), text(std::to_string(n)) {}           // NOLINT
    SqlValue(bool b) : type(Type::integer), text(b ? "1" : "0") {}              // NOLINT
    SqlValue(double d) : type(Type::real) {                                     // NOLINT
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        text = buf;
    }
    template <typename T>
    SqlValue(const std::optional<T>& v) {  // NOLINT
        if (v) *this = SqlValue(*v);
    }
    Type type = Type::null;
    std::optional<std::string> text;
};

class SqlRows {
public:
    std::vector<std::vector<std::optional<std::string>>> cells;

    int size() const { return static_cast<int>(cells.size()); }
    bool empty() const { return cells.empty(); }
    bool null(int row, int col) const { return !cells[row][col]; }
    std::string text(int row, int col) const { return cells[row][col].value_or(std::string()); }
    std::int64_t integer(int row, int col) const {
        return cells[row][col] ? std::strtoll(cells[row][col]->c_str(), nullptr, 10) : 0;
    }
    double real(int row, int col) const { return cells[row][col] ? std::strtod(cells[row][col]->c_str(), nullptr) : 0; }
    std::optional<std::int64_t> maybe_integer(int row, int col) const {
        if (null(row, col)) return std::nullopt;
        return integer(row, col);
    }
    std::optional<double> maybe_real(int row, int col) const {
        if (null(row, col)) return std::nullopt;
        return real(row, col);
    }
};

class Sql {
public:
    virtual ~Sql() = default;
    virtual SqlRows query(const char* sql, std::initializer_list<SqlValue> params = {}) = 0;
    // Appended to a SELECT from `rooms r` or `accounts a`: holds the rows
    // read until the transaction ends, where the backend locks rows (the
    // embedded one locks the whole database for every write transaction).
    virtual std::string lock_rows(const char* table_alias, bool shared) const = 0;
    // This transaction's commit need not wait for the disk: what it writes
    // is worth less than the wait (a member's presence and heard note).
    virtual void commit_without_waiting() = 0;
};

}  // namespace ludra::service
