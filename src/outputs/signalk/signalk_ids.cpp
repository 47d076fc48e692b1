#include "outputs/signalk/signalk_ids.hpp"

#include <array>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace quaymark::signalk {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Each part is preceded by its length, so ("ab", "c") and ("a", "bc") give different ids.
void add_part(EVP_MD_CTX* context, std::string_view part) {
  const std::string length = std::to_string(part.size()) + ":";
  EVP_DigestUpdate(context, length.data(), length.size());
  EVP_DigestUpdate(context, part.data(), part.size());
}

}  // namespace

std::string stable_uuid(std::string_view scope, std::string_view item) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  add_part(context.get(), scope);
  add_part(context.get(), item);
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length < 16) {
    throw std::runtime_error("SHA-256 is not available");
  }
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x40);  // version 4
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);  // variant 10
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(HEX[digest[static_cast<std::size_t>(i)] >> 4]);
    text.push_back(HEX[digest[static_cast<std::size_t>(i)] & 0x0f]);
  }
  return text;
}

std::string waypoint_id(std::string_view race_key, std::string_view mark_id) {
  return stable_uuid(race_key, std::string("mark ") + std::string(mark_id));
}

std::string route_id(std::string_view race_key, std::string_view course_name) {
  return stable_uuid(race_key, std::string("course ") + std::string(course_name));
}

std::string line_end_id(std::string_view race_key, std::string_view role) {
  return stable_uuid(race_key, std::string("line end ") + std::string(role));
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace quaymark::signalk
