// The serialised form of an environment: a byte string that starts with a
// magic text, a format version and the game's name, then what the game's
// adapter writes. Integers are little-endian and of fixed width. Reading
// checks every length and value before it is used; a blob that is cut,
// corrupted or written for another game raises `BadBlob`, a plain error
// that the Python face turns into ValueError.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavlix::rl {

inline constexpr std::string_view kMagic = "tavlix_rl";
inline constexpr std::uint8_t kFormatVersion = 1;

class BadBlob : public std::runtime_error {
 public:
  explicit BadBlob(const std::string& what)
      : std::runtime_error("not a saved environment: " + what) {}
};

class Writer {
 public:
  // Starts a blob for the game `name`.
  explicit Writer(std::string_view name);

  template <class T>
  void put(T value) {
    static_assert(std::is_integral_v<T>);
    for (std::size_t i = 0; i < sizeof(T); ++i)
      out_.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
  }
  void put_bytes(std::string_view bytes) {
    put<std::uint32_t>(static_cast<std::uint32_t>(bytes.size()));
    out_.append(bytes);
  }
  std::string finish() && { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view blob) : rest_(blob) {}

  // Reads the header; returns the game's name.
  std::string_view header();

  template <class T>
  T get(const char* what) {
    static_assert(std::is_integral_v<T>);
    if (rest_.size() < sizeof(T)) throw BadBlob(std::string("cut short at ") + what);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(sizeof(T));
    return static_cast<T>(value);
  }
  // An integer that must lie in [low, high].
  template <class T>
  T get_in(const char* what, T low, T high) {
    const T value = get<T>(what);
    if (value < low || value > high) throw BadBlob(std::string("bad ") + what);
    return value;
  }
  bool get_bool(const char* what) { return get_in<std::uint8_t>(what, 0, 1) != 0; }
  // A length-prefixed byte string of at most `max` bytes.
  std::string_view get_bytes(const char* what, std::size_t max);
  // Every byte must have been read.
  void finish() const;

 private:
  std::string_view rest_;
};

}  // namespace tavlix::rl
