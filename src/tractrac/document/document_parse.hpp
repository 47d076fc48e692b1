// Parsing a downloaded race document into memory of its own.
#pragma once

#include <memory>
#include <string_view>

#include <boost/json.hpp>

namespace quaymark {

// Parses a downloaded body: strict UTF-8, then JSON. Throws FetchError.
// The value and the copies made from it share one memory arena (copying on several threads at once
// is safe); it is freed when the last of them goes. Parts that are removed are not given back
// before then, so the document is replaced whole rather than edited.
boost::json::value parse_race_json(std::string_view body);

// The faster form of the above (and of fetch_race_json), for a document that is kept whole: the
// value and all its parts live in memory owned by the returned pointer and are freed at once with
// its last copy. Copies of the value or of its parts use that memory too and are readable only
// while the pointer lives; to keep a part longer, copy it onto a storage of its own
// (boost::json::value(part, {})).
std::shared_ptr<const boost::json::value> parse_race_document(std::string_view body);

}  // namespace quaymark
