// AIS aid-to-navigation reports (message 21) as bits, as 6-bit payload text and as !AIVDM
// sentences: pure functions, with the message's layout and the table of aid types as data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark::ais {

// --- The message's layout -----------------------------------------------------------------------

enum class Field {
  message_id,
  repeat,
  mmsi,
  aid_type,
  name,
  position_accuracy,
  longitude,
  latitude,
  dimensions,
  epfs_type,
  time_stamp,
  off_position,
  aton_status,
  raim,
  virtual_flag,
  assigned_mode,
  spare,
};

struct FieldLayout {
  Field field;
  int bits;
  bool is_signed = false;
};

// Message 21 up to its name extension, in the order of ITU-R M.1371's table: 272 bits. The name
// extension (6 bits a character) and the spare bits that bring the message to a whole number of
// octets follow it.
inline constexpr std::array<FieldLayout, 17> AID_REPORT_LAYOUT{{
    {Field::message_id, 6},
    {Field::repeat, 2},
    {Field::mmsi, 30},
    {Field::aid_type, 5},
    {Field::name, 120},
    {Field::position_accuracy, 1},
    {Field::longitude, 28, true},  // 1/10 000 minute
    {Field::latitude, 27, true},   // 1/10 000 minute
    {Field::dimensions, 30},       // A, B, C, D: 0 for a virtual aid, which has no size
    {Field::epfs_type, 4},
    {Field::time_stamp, 6},
    {Field::off_position, 1},
    {Field::aton_status, 8},
    {Field::raim, 1},
    {Field::virtual_flag, 1},
    {Field::assigned_mode, 1},
    {Field::spare, 1},
}};

inline constexpr int AID_REPORT_ID = 21;
inline constexpr std::size_t NAME_CHARS = 20;
inline constexpr std::size_t NAME_EXTENSION_CHARS = 14;
inline constexpr int TIME_STAMP_NOT_AVAILABLE = 60;
inline constexpr int EPFS_GPS = 1;

// --- Types of aid -------------------------------------------------------------------------------

struct AidType {
  int code;
  std::string_view text;
};

// The standard's table of the types of aid to navigation.
inline constexpr std::array<AidType, 32> AID_TYPES{{
    {0, "Default, type of aid not specified"},
    {1, "Reference point"},
    {2, "RACON"},
    {3, "Fixed structure off shore"},
    {4, "Spare, reserved for future use"},
    {5, "Light, without sectors"},
    {6, "Light, with sectors"},
    {7, "Leading light front"},
    {8, "Leading light rear"},
    {9, "Beacon, cardinal N"},
    {10, "Beacon, cardinal E"},
    {11, "Beacon, cardinal S"},
    {12, "Beacon, cardinal W"},
    {13, "Beacon, port hand"},
    {14, "Beacon, starboard hand"},
    {15, "Beacon, preferred channel port hand"},
    {16, "Beacon, preferred channel starboard hand"},
    {17, "Beacon, isolated danger"},
    {18, "Beacon, safe water"},
    {19, "Beacon, special mark"},
    {20, "Cardinal mark N"},
    {21, "Cardinal mark E"},
    {22, "Cardinal mark S"},
    {23, "Cardinal mark W"},
    {24, "Port hand mark"},
    {25, "Starboard hand mark"},
    {26, "Preferred channel port hand"},
    {27, "Preferred channel starboard hand"},
    {28, "Isolated danger"},
    {29, "Safe water"},
    {30, "Special mark"},
    {31, "Light vessel / LANBY / rigs"},
}};

// What a mark is in the course it was sent with.
enum class MarkRole { line_end, course_mark, other };

struct RoleAidType {
  MarkRole role;
  int code;
};

// A line end is a point that defines a line, not a buoy to keep clear of (it is often the
// committee boat): "Reference point". A mark of the course is a floating buoy that is neither
// lateral nor cardinal, which IALA's system calls a special mark (yellow, the colour of most racing
// marks): "Special mark". Anything else claims nothing: "Default, type of aid not specified".
inline constexpr std::array<RoleAidType, 3> ROLE_AID_TYPES{{
    {MarkRole::line_end, 1},
    {MarkRole::course_mark, 30},
    {MarkRole::other, 0},
}};

int aid_type_of(MarkRole role);
// The table's text of `code`; empty for a code outside the table.
std::string_view aid_type_text(int code);

// --- Text ---------------------------------------------------------------------------------------

// `name` (UTF-8) in the characters the 6-bit set shows: letters in upper case, letters outside
// ASCII by their ASCII form, and every other character the set lacks as "?" ("@", which ends a
// text, included); blanks at either end dropped.
std::string six_bit_text(std::string_view name);

// `text` (of six_bit_text) as the name field (its first 20 characters) and the name extension
// (the 14 after them, nothing more).
struct AidName {
  std::string name;
  std::string extension;
};
AidName split_name(std::string_view text);

// --- The message --------------------------------------------------------------------------------

struct AidReport {
  std::uint32_t mmsi = 0;
  int aid_type = 0;
  AidName name;
  double lat = 0.0;
  double lon = 0.0;
};

// The position in 1/10 000 minute, rounded to the nearest; nothing when it is no position on the
// globe.
std::optional<std::int32_t> to_ten_thousandths_of_minute(double degrees, double limit);

using Bits = std::vector<bool>;

// The report's bits: the layout above, then the name extension and the spare bits up to a whole
// octet. Nothing when the position is not one on the globe.
std::optional<Bits> aid_report_bits(const AidReport& report);

// --- Armour -------------------------------------------------------------------------------------

// Bits as 6-bit payload characters, the last one filled with `fill_bits` zero bits.
struct Payload {
  std::string text;
  int fill_bits = 0;
};
Payload armour(const Bits& bits);

// The payload characters a sentence carries at most: !AIVDM,n,m,s,A,<payload>,f*hh with CR LF
// stays within NMEA 0183's 82 characters.
inline constexpr std::size_t MAX_PAYLOAD_CHARS = 60;

// The !AIVDM sentences of one payload, each framed (checksum, CR LF), on channel A: one sentence
// when it fits in `max_chars`, else numbered parts that share `sequence_id` (0 to 9), the fill
// bits on the last.
std::vector<std::string> vdm_sentences(const Payload& payload, int sequence_id,
                                       std::size_t max_chars = MAX_PAYLOAD_CHARS);

// The sentences of `report`; none when its position is not one on the globe.
std::vector<std::string> aid_report_sentences(const AidReport& report, int sequence_id,
                                              std::size_t max_chars = MAX_PAYLOAD_CHARS);

}  // namespace quaymark::ais
