// Parsing a downloaded race document: the tree the readers walk, and Boost.JSON values of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace quaymark {

// A parsed race document (simdjson's tree): every real the correctly rounded value of its text, the
// members of an object in document order. Readers take views into it for their pass and copy only
// what they keep. Move-only; the tree lives as long as this object, the body not at all.
class RaceDocument {
 public:
  // Parses a downloaded body: strict UTF-8, then JSON, at most 32 levels deep. Throws FetchError
  // with a text that names the fault and where it is (line, column and byte).
  static RaceDocument parse(std::string body);
  static RaceDocument parse(std::string_view body);
  static RaceDocument parse(const char* body) { return parse(std::string_view(body)); }
  // The same for a body that the caller keeps: read where it stands, without a copy, when it has
  // the parser's spare room after its end (a downloaded body has); its text is left as it is.
  static RaceDocument parse_in_place(std::string& body);

  RaceDocument(RaceDocument&&) noexcept;
  RaceDocument& operator=(RaceDocument&&) noexcept;
  ~RaceDocument();

  bool is_object() const;

  struct Tree;
  const Tree& tree() const { return *tree_; }

 private:
  explicit RaceDocument(std::unique_ptr<Tree> tree);
  std::unique_ptr<Tree> tree_;
};

// The same document as a Boost.JSON value, for tools and tests that edit or compare a tree: the
// same failures, the same numbers; of duplicate members the last is kept, at the place of the first.
// The value and the copies made from it share one memory arena (copying on several threads at once
// is safe); it is freed when the last of them goes. Parts that are removed are not given back
// before then, so the document is replaced whole rather than edited.
boost::json::value parse_race_json(std::string_view body);

// The value form held whole: the value and all its parts live in memory owned by the returned
// pointer and are freed at once with its last copy. Copies of the value or of its parts use that
// memory too and are readable only while the pointer lives; to keep a part longer, copy it onto a
// storage of its own (boost::json::value(part, {})).
std::shared_ptr<const boost::json::value> parse_race_document(std::string_view body);

}  // namespace quaymark
