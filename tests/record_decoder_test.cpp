/*
 * Checks the feed decoder from outside: each test hands a raw payload to a reader, and callbacks
 * turn what it reports into a list of events that must equal the expected list in content and
 * order. Table-driven cases cover binary frames and JSON texts, with the frames mostly put
 * together by the frame builder. Separate tests pin byte offsets, id formatting, behaviour when a
 * callback throws or is unset, and the choice between the two readers. Because whole lists are
 * compared, an extra, missing or reordered callback fails a test just as a wrong value does.
 */
#include "tractrac/feed/record_decoder.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

using test::FrameBuilder;

// What one callback received, in the order of the calls.
struct Event {
  // Compared along with the other fields, so a history event can't equal a position whose
  // remaining fields happen to hold their defaults.
  enum class Kind { position, history } kind = Kind::position;
  std::string id;
  double lat = 0;
  double lon = 0;
  // Empty for positions read from JSON text, which are expected without a time; binary positions
  // always expect a value here.
  std::optional<std::uint64_t> timestamp_ms;
  int seq_type = 0;

  // Arguments are latitude first, then longitude, matching the position callback. The unused
  // sequence type is fixed at 0 so that equality depends only on what the callback received.
  static Event position(std::string id, double lat, double lon, std::optional<std::uint64_t> ts) {
    return {Kind::position, std::move(id), lat, lon, ts, 0};
  }
  // Position fields are set to fixed blanks, since the defaulted comparison looks at them for
  // history events too.
  static Event history(int seq_type) { return {Kind::history, {}, 0, 0, std::nullopt, seq_type}; }

  // Exact comparison: the decoder must hand on the very double that integer / 1e7 gives.
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this overload through the namespace of the argument, so it has to stay in the
// same namespace as the type. Without it a failed comparison would show raw bytes instead of
// readable events.
void PrintTo(const Event& e, std::ostream* os) {
  if (e.kind == Event::Kind::history) {
    *os << "history(" << e.seq_type << ")";
    return;
  }
  *os << "position(" << e.id << ", lat " << e.lat << ", lon " << e.lon << ", ts ";
  // Tests for presence rather than for a non-zero value, so a timestamp of 0 prints as 0 and only
  // a missing one prints as none.
  if (e.timestamp_ms) {
    *os << *e.timestamp_ms;
  } else {
    *os << "none";
  }
  *os << ")";
}

// Both kinds of callback append to the same vector, which is what lets a test check how history
// and position calls interleave.
struct Recorder {
  std::vector<Event> events;

  PositionCallback positions() {
    // The lambda captures this, so the recorder must outlive the callback and stay where it is.
    // The id arrives as a view that doesn't own its characters, hence the copy into a string
    // before it is stored.
    return [this](std::string_view id, double lat, double lon, std::optional<std::uint64_t> ts) {
      events.push_back(Event::position(std::string(id), lat, lon, ts));
    };
  }
  HistoryCallback histories() {
    return [this](int seq_type) { events.push_back(Event::history(seq_type)); };
  }
};

constexpr const char* ID_A = "00010203-0405-0607-0809-0a0b0c0d0e0f";
constexpr const char* ID_B = "ffeeddcc-bbaa-9988-7766-554433221100";
// Milliseconds, and too large for 32 bits, so a reader that keeps only half of the eight timestamp
// bytes can't produce it.
constexpr std::uint64_t T0 = 1'700'000'000'123;

// The double divisor prevents integer division, and every 32-bit integer is exact as a double, so
// the result is rounded only once. For example, 602000000 gives 60.2 and -1 gives -0.0000001.
double deg(std::int32_t fixed) {
  return fixed / 10'000'000.0;
}

// Takes the same fixed-point integers that a case passes to the frame builder, so input and
// expectation can be compared by eye: 602000000 and 51000000 stand for latitude 60.2 and longitude
// 5.1.
Event pos(const char* id, std::int32_t lat, std::int32_t lon, std::uint64_t ts) {
  return Event::position(id, deg(lat), deg(lon), ts);
}

// Takes ints so that values above 0x7F can be listed without a narrowing error, and appends one
// char at a time so that zero bytes are kept instead of ending the string.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct BinaryCase {
  // Also becomes the last part of the test's name, so it must be unique within the table and use
  // only letters, digits and underscores.
  const char* name;
  std::string frame;
  std::vector<Event> expected;
  // Last and defaulted to true, so only a case that wants an unset history callback has to spell
  // it out.
  bool with_history_callback = true;
};

void PrintTo(const BinaryCase& c, std::ostream* os) {
  *os << c.name;
}

class BinaryFrames : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryFrames, DeliverExactlyTheExpectedCallbacks) {
  const BinaryCase& c = GetParam();
  // Created anew for each case, so no events carry over from one frame to the next.
  Recorder recorder;
  _handle_binary_message(c.frame, recorder.positions(),
                         c.with_history_callback ? recorder.histories() : HistoryCallback());
  EXPECT_EQ(recorder.events, c.expected);
}

const auto A = test::feed_id(ID_A);
const auto B = test::feed_id(ID_B);

// The cases keep two outcomes apart. A mark out of range is dropped alone: latitude 950000000 (95
// degrees) vanishes, yet the mark after it arrives. An unknown code ends the frame, so a valid
// mark behind code 35 is lost. Marks accept 900000000 but not 900000001, while competitor
// positions pass unchecked. Code 20 + 256 has the same lowest byte as the mark code 20, so it
// catches a reader that looks at fewer than four code bytes. A body one byte short delivers
// nothing, but records before it stay delivered.
INSTANTIATE_TEST_SUITE_P(
    Decoder, BinaryFrames,
    ::testing::Values(
        BinaryCase{"empty_frame", "", {}}, BinaryCase{"one_byte", bytes_of({0}), {}},
        BinaryCase{"three_bytes_of_a_code", bytes_of({0, 0, 0}), {}},
        BinaryCase{"history_then_mark",
                   FrameBuilder().end_stored_data(26).mark_fixed(A, 602000000, 51000000, T0).take(),
                   {Event::history(26), pos(ID_A, 602000000, 51000000, T0)}},
        BinaryCase{"negative_sequence_type_is_signed",
                   FrameBuilder().end_stored_data(-5).take(),
                   {Event::history(-5)}},
        BinaryCase{"mark_latitude_95_dropped_next_record_decoded",
                   FrameBuilder().mark_fixed(A, 950000000, 51000000, T0).mark_fixed(B, 1, 2, T0 + 1).take(),
                   {pos(ID_B, 1, 2, T0 + 1)}},
        BinaryCase{"mark_bounds_are_inclusive",
                   FrameBuilder()
                       .mark_fixed(A, 900000000, -1800000000, T0)
                       .mark_fixed(B, -900000000, 1800000000, T0, TT_POSITIONED_ITEM_POS_DIM)
                       .take(),
                   {pos(ID_A, 900000000, -1800000000, T0), pos(ID_B, -900000000, 1800000000, T0)}},
        BinaryCase{"mark_just_outside_each_bound_dropped",
                   FrameBuilder()
                       .mark_fixed(A, 900000001, 0, T0)
                       .mark_fixed(A, -900000001, 0, T0)
                       .mark_fixed(A, 0, 1800000001, T0, TT_POSITIONED_ITEM_POS_DIM)
                       .mark_fixed(A, 0, -1800000001, T0, TT_POSITIONED_ITEM_POS_DIM)
                       .take(),
                   {}},
        BinaryCase{"competitor_positions_skip_the_range_test",
                   FrameBuilder()
                       .competitor_fixed(TT_COMPETITOR_POS_RAW, A, 950000000, 51000000, T0)
                       .competitor_fixed(TT_COMPETITOR_POS_SNAPPED, B, -2000000000, 2000000000, T0)
                       .take(),
                   {pos(ID_A, 950000000, 51000000, T0), pos(ID_B, -2000000000, 2000000000, T0)}},
        BinaryCase{"every_position_layout",
                   FrameBuilder()
                       .mark_fixed(A, 11, -12, 1)
                       .mark_fixed(B, 21, -22, 2, TT_POSITIONED_ITEM_POS_DIM)
                       .competitor_fixed(TT_COMPETITOR_POS_RAW, A, 31, -32, 3)
                       .competitor_fixed(TT_COMPETITOR_POS_SNAPPED, B, 41, -42, 4)
                       .competitor_fixed(TT_COMPETITOR_POS_DIM, A, 51, -52, 5)
                       .competitor_fixed(TT_COMPETITOR_POS_SNAP_DIM, B, 61, -62, 6)
                       .take(),
                   {pos(ID_A, 11, -12, 1), pos(ID_B, 21, -22, 2), pos(ID_A, 31, -32, 3),
                    pos(ID_B, 41, -42, 4), pos(ID_A, 51, -52, 5), pos(ID_B, 61, -62, 6)}},
        BinaryCase{"stepped_over_types_keep_the_records_after_them",
                   FrameBuilder()
                       .stepped_over(TT_SEQUENCE_INFO)
                       .stepped_over(TT_CONNECTION_STATUS)
                       .stepped_over(TT_LAST_SEQUENCE_NUMBER)
                       .stepped_over(TT_SERVERTIME)
                       .stepped_over(TT_PROGRESS)
                       .stepped_over(TT_STARTSTOPTIMES)
                       .mark_fixed(A, 1, 2, T0)
                       .take(),
                   {pos(ID_A, 1, 2, T0)}},
        BinaryCase{
            "unknown_code_35_ends_the_frame",
            FrameBuilder().mark_fixed(A, 1, 2, T0).code(35).reserved(52).mark_fixed(B, 3, 4, T0).take(),
            {pos(ID_A, 1, 2, T0)}},
        BinaryCase{
            "negative_code_ends_the_frame", FrameBuilder().code(-20).mark_fixed(A, 1, 2, T0).take(), {}},
        BinaryCase{"code_zero_ends_the_frame", FrameBuilder().code(0).mark_fixed(A, 1, 2, T0).take(), {}},
        BinaryCase{"large_code_ends_the_frame",
                   FrameBuilder().code(20 + 256).reserved(52).mark_fixed(A, 1, 2, T0).take(),
                   {}},
        BinaryCase{"mark_dim_with_52_body_bytes_dropped",
                   FrameBuilder()
                       .mark_fixed(A, 1, 2, T0)
                       .mark_fixed(B, 3, 4, T0, TT_POSITIONED_ITEM_POS_DIM)
                       .drop_last(1)
                       .take(),
                   {pos(ID_A, 1, 2, T0)}},
        BinaryCase{"history_cut_short_dropped", FrameBuilder().end_stored_data(7).drop_last(1).take(), {}},
        BinaryCase{"code_without_body_at_the_end",
                   FrameBuilder().mark_fixed(A, 1, 2, T0).code(20).take(),
                   {pos(ID_A, 1, 2, T0)}},
        BinaryCase{"one_to_three_trailing_bytes_ignored",
                   FrameBuilder().mark_fixed(A, 1, 2, T0).raw(bytes_of({0, 0, 0})).take(),
                   {pos(ID_A, 1, 2, T0)}},
        BinaryCase{"largest_timestamp_stays_unsigned",
                   FrameBuilder().mark_fixed(A, 1, 2, std::numeric_limits<std::uint64_t>::max()).take(),
                   {pos(ID_A, 1, 2, 18'446'744'073'709'551'615ULL)}},
        BinaryCase{"history_without_callback_stepped_over",
                   FrameBuilder().end_stored_data(26).mark_fixed(A, 1, 2, T0).take(),
                   {pos(ID_A, 1, 2, T0)},
                   false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Hand-written bytes, independent of the frame builder, pin the field offsets of two layouts.
TEST(DecoderLayout, HandWrittenRecordsReadEachFieldAtItsOffset) {
  // Filler bytes are non-zero and differ from the real fields, so a read that starts at the wrong
  // offset picks up a visibly wrong value instead of a harmless zero.
  const std::string reserved8 = bytes_of({0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99});
  const std::string ts = bytes_of({0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x7B});  // 1700000000123
  const std::string id = bytes_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  // Big-endian: 0x030DC707 is 51234567, which becomes 5.1234567 degrees. Longitude comes before
  // latitude in the record, the reverse of the callback's argument order.
  const std::string lon = bytes_of({0x03, 0x0D, 0xC7, 0x07});  // 51234567
  // All bits set tells signed from unsigned reading: signed gives -0.0000001 degrees, unsigned
  // would give 429.4967295.
  const std::string lat = bytes_of({0xFF, 0xFF, 0xFF, 0xFF});  // -1

  // Four bytes separate the id from the coordinates here, which puts longitude at byte 40 and
  // latitude at byte 44, counted from the start of the code.
  const std::string mark = bytes_of({0, 0, 0, 20}) + reserved8 + ts + id +
                           bytes_of({0x77, 0x77, 0x77, 0x77}) + lon + lat + reserved8;
  // Only one byte follows the id in this layout, so longitude sits at byte 37 and latitude at byte
  // 41. Decoding it with the mark's offsets would mix coordinate bytes with the tail.
  const std::string competitor_dim = bytes_of({0, 0, 0, 25}) + reserved8 + ts + id + bytes_of({0x77}) + lon +
                                     lat + bytes_of({0x55, 0x55, 0x55, 0x55, 0x66, 0x66, 0x66, 0x66});
  // Fatal checks, because a slip in the hand-written bytes would otherwise look like a decoder
  // error. The sizes also fix where the second record begins, at byte 56.
  ASSERT_EQ(mark.size(), 4u + 52u);
  ASSERT_EQ(competitor_dim.size(), 4u + 49u);

  Recorder recorder;
  // Joining the records also tests the step from one to the next: the competitor record is found
  // only if exactly 52 body bytes are consumed for the mark.
  _handle_binary_message(mark + competitor_dim, recorder.positions(), recorder.histories());
  // Decimal literals are fit for exact comparison here, since the literal and the division by ten
  // million both round the same real number to the nearest double.
  const Event expected = Event::position(ID_A, -0.0000001, 5.1234567, T0);
  EXPECT_EQ(recorder.events, (std::vector<Event>{expected, expected}));
}

TEST(DecoderId, FormatsSixteenBytesAtAnOffset) {
  // The three leading characters make the first id start at offset 3 and the second at 19. The
  // second id holds bytes from 0x80 up, which would print as extra f digits if sign-extended, and
  // bytes such as 0x0A, which need their leading zero.
  const std::string buffer = "xyz" + bytes_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) +
                             bytes_of({0xAB, 0xCD, 0xEF, 0x90, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0x80, 0x7F,
                                       0x10, 0x01, 0xA0, 0x0A});
  EXPECT_EQ(_tt_uuid(buffer, 3), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(_tt_uuid(buffer, 19), "abcdef90-1234-5678-fffe-807f1001a00a");
}

TEST(DecoderCallbacks, HistoryCallbackErrorsAreSwallowedAndDecodingGoesOn) {
  Recorder recorder;
  int calls = 0;
  const HistoryCallback throwing = [&calls](int) {
    ++calls;
    throw std::runtime_error("history handler failed");
  };
  // Two history records in a row show that the callback is still called after its first failure,
  // and the mark behind them shows that positions still get through.
  const std::string frame =
      FrameBuilder().end_stored_data(20).end_stored_data(26).mark_fixed(A, 1, 2, T0).take();
  EXPECT_NO_THROW(_handle_binary_message(frame, recorder.positions(), throwing));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(recorder.events, (std::vector<Event>{pos(ID_A, 1, 2, T0)}));
}

TEST(DecoderCallbacks, PositionCallbackErrorsEndTheFrameAndPassThrough) {
  std::vector<std::string> seen;
  const PositionCallback throwing = [&seen](std::string_view id, double, double,
                                            std::optional<std::uint64_t>) {
    // The id is stored before the throw, so the list shows which calls were made even though each
    // of them failed.
    seen.emplace_back(id);
    throw std::runtime_error("position handler failed");
  };
  const std::string frame = FrameBuilder().mark_fixed(A, 1, 2, T0).mark_fixed(B, 1, 2, T0).take();
  EXPECT_THROW(_handle_binary_message(frame, throwing, HistoryCallback()), std::runtime_error);
  // Only the first id is present: the exception left the reader before the second mark was
  // delivered.
  EXPECT_EQ(seen, (std::vector<std::string>{ID_A}));

  EXPECT_THROW(_handle_text_message(R"([{"id":"a","x":1,"y":2},{"id":"b","x":1,"y":2}])", throwing),
               std::runtime_error);
  // The list carries over from the binary half, so the text reader has added just "a" and never
  // reached "b".
  EXPECT_EQ(seen, (std::vector<std::string>{ID_A, "a"}));
}

TEST(DecoderCallbacks, UnsetCallbacksAreDoNothing) {
  // Holds one record of each kind, so both unset callbacks come into play in a single frame.
  const std::string frame = FrameBuilder().end_stored_data(26).mark_fixed(A, 1, 2, T0).take();
  EXPECT_NO_THROW(_handle_binary_message(frame, PositionCallback(), HistoryCallback()));
  EXPECT_NO_THROW(_handle_text_message(R"({"uuid":"a","x":1,"y":2})", PositionCallback()));
}

// Has no history switch, because the text reader takes a position callback only.
struct TextCase {
  const char* name;
  std::string text;
  std::vector<Event> expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class TextPayloads : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextPayloads, DeliverExactlyTheExpectedPositions) {
  const TextCase& c = GetParam();
  Recorder recorder;
  _handle_text_message(c.text, recorder.positions());
  EXPECT_EQ(recorder.events, c.expected);
}

// Latitude comes first here although the JSON lists x first: x is the longitude and y the
// latitude, so x 5.1 with y 60.2 is written as item("abc", 60.2, 5.1). Values are plain degrees,
// with no scaling.
Event item(const char* id, double lat, double lon) {
  return Event::position(id, lat, lon, std::nullopt);
}

// Entries of a list are delivered before the object that holds them. "positions" is consulted only
// if "items" is absent or empty; a filled "items" of the wrong type still hides it. An empty or
// null uuid gives way to id, and an entry without a usable id or coordinate is left out while
// later entries go on. Numeric text counts as a number, even with spaces around it, so " 60.5 "
// reads as 60.5. Unlike binary marks, coordinates have no range limit. Text that isn't entirely
// valid JSON yields nothing, even when a complete array precedes the garbage.
INSTANTIATE_TEST_SUITE_P(
    Decoder, TextPayloads,
    ::testing::Values(
        TextCase{"items_with_id", R"({"items":[{"id":"abc","x":5.1,"y":60.2}]})", {item("abc", 60.2, 5.1)}},
        TextCase{"items_missing_x", R"({"items":[{"id":"abc","y":60.2}]})", {}},
        TextCase{
            "items_then_the_object_itself",
            R"({"uuid":"self","x":1,"y":2,"items":[{"uuid":"i1","x":3,"y":4},{"uuid":"i2","x":5,"y":6}]})",
            {item("i1", 4, 3), item("i2", 6, 5), item("self", 2, 1)}},
        TextCase{
            "positions_when_items_absent", R"({"positions":[{"id":"p","x":1,"y":2}]})", {item("p", 2, 1)}},
        TextCase{"positions_when_items_empty",
                 R"({"items":[],"positions":[{"id":"p","x":1,"y":2}]})",
                 {item("p", 2, 1)}},
        TextCase{"items_filled_but_not_an_array_hides_positions",
                 R"({"items":{"id":"i","x":1,"y":2},"positions":[{"id":"p","x":1,"y":2}]})",
                 {}},
        TextCase{"top_level_array_skips_non_objects",
                 R"([1,"a",null,[],{"id":"q","x":-1.5,"y":"-2.5"}])",
                 {item("q", -2.5, -1.5)}},
        TextCase{"uuid_before_id", R"([{"uuid":"u","id":"i","x":1,"y":2}])", {item("u", 2, 1)}},
        TextCase{"empty_uuid_falls_back_to_id", R"([{"uuid":"","id":"i","x":1,"y":2}])", {item("i", 2, 1)}},
        TextCase{"numeric_id_taken_as_text", R"([{"id":42,"x":1,"y":2}])", {item("42", 2, 1)}},
        TextCase{"no_id_ends_the_item",
                 R"([{"uuid":null,"id":"","x":1,"y":2},{"id":"ok","x":1,"y":2}])",
                 {item("ok", 2, 1)}},
        TextCase{"numeric_texts", R"([{"id":"t","x":"5.25","y":" 60.5 "}])", {item("t", 60.5, 5.25)}},
        TextCase{"non_numeric_coordinates_end_the_item",
                 R"([{"id":"a","x":"east","y":1},{"id":"b","x":1,"y":null},{"id":"c","x":[1],"y":1}])",
                 {}},
        TextCase{"no_range_test", R"([{"id":"far","x":500,"y":-95}])", {item("far", -95, 500)}},
        TextCase{"own_keys_need_all_three", R"({"uuid":"self","x":1})", {}},
        TextCase{"own_keys_present_but_id_empty", R"({"uuid":null,"x":1,"y":2})", {}},
        TextCase{"own_keys_with_id_fallback", R"({"uuid":"","id":"alt","x":1,"y":2})", {item("alt", 2, 1)}},
        TextCase{"not_json", "not json {", {}}, TextCase{"json_number", "42", {}},
        TextCase{"json_text", R"("items")", {}}, TextCase{"empty_text", "", {}},
        TextCase{"trailing_garbage", R"([{"id":"a","x":1,"y":2}] x)", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DecoderDispatch, BinaryFlagChoosesTheReader) {
  const std::string frame = FrameBuilder().mark_fixed(A, 1, 2, T0).take();
  const std::string json = R"([{"id":"j","x":1,"y":2}])";

  // Shared by all four calls, so an event wrongly produced by either mismatched reading would show
  // up as an extra entry.
  Recorder recorder;
  _handle_message(FeedMessage{frame, true}, recorder.positions(), recorder.histories());
  _handle_message(FeedMessage{json, false}, recorder.positions(), recorder.histories());
  // Each payload read the other way gives nothing: the frame is no JSON, the text's first four
  // bytes are no known record code.
  _handle_message(FeedMessage{frame, false}, recorder.positions(), recorder.histories());
  // Read as a big-endian code, the opening characters [{"i are 0x5B7B2269, or 1534796393, so the
  // frame ends at once.
  _handle_message(FeedMessage{json, true}, recorder.positions(), recorder.histories());
  EXPECT_EQ(recorder.events, (std::vector<Event>{pos(ID_A, 1, 2, T0), item("j", 2, 1)}));
}

}  // namespace
}  // namespace quaymark
