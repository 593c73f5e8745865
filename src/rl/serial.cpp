/*
 * Handles the framing of saved blobs; the reader consumes its view front to back, so reads must
 * follow the order of the writes.
 */
#include "rl/serial.hpp"

namespace tavlix::rl {

Writer::Writer(std::string_view name) {
  out_.append(kMagic);
  put<std::uint8_t>(kFormatVersion);
  put_bytes(name);
}

std::string_view Reader::header() {
  if (rest_.substr(0, kMagic.size()) != kMagic) throw BadBlob("wrong magic");
  rest_.remove_prefix(kMagic.size());
  if (get<std::uint8_t>("version") != kFormatVersion) throw BadBlob("unknown format version");
  return get_bytes("name", 32);
}

std::string_view Reader::get_bytes(const char* what, std::size_t max) {
  const auto size = get<std::uint32_t>(what);
  // Checked first because substr would quietly return fewer bytes and remove_prefix past the end
  // is undefined.
  if (size > max || size > rest_.size()) throw BadBlob(std::string("bad length of ") + what);
  const std::string_view bytes = rest_.substr(0, size);
  rest_.remove_prefix(size);
  return bytes;
}

void Reader::finish() const {
  if (!rest_.empty()) throw BadBlob("trailing bytes");
}

}  // namespace tavlix::rl
