// The GPX export: the document byte for byte, names that need care, and the whole action with a
// real file, checked against the GPX 1.1 schema and read back by GPSBabel.
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "main_lite/gpx_export.hpp"
#include "main_lite/user_prompts.hpp"
#include "outputs/gpx/gpx_document.hpp"
#include "support/file_faults.hpp"
#include "support/test_names.hpp"

namespace quaymark {
namespace {

using test::row_name;

const QString kDataDir = QStringLiteral(QUAYMARK_GPX_TEST_DATA);

std::string read_bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

const std::vector<GpxWaypoint> kThreeMarks = {
    {"Start 1", 50.123456789, -4.5, true},
    {"Gate & <Pin> \"W\"", -33.85678, 151.215, false},
    {"Bou\xC3\xA9"
     "e Nord",
     0.0, -0.125, true},
};

// The answers the user would give, and what the action showed.
struct RecordingPrompts : UserPrompts {
  struct Shown {
    std::string kind;
    QString title;
    QString text;
  };
  QString path_to_choose;
  int save_dialogs = 0;
  std::vector<Shown> shown;

  void warning(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"warning", title, text});
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"information", title, text});
  }
  void error(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"error", title, text});
  }
  QString save_file_name(QWidget*, const QString& title, const QString& filters,
                         const QString& default_suffix) override {
    ++save_dialogs;
    EXPECT_EQ(title, QStringLiteral("Export marks as GPX"));
    EXPECT_EQ(filters, QStringLiteral("GPX files (*.gpx);;All files (*.*)"));
    EXPECT_EQ(default_suffix, QStringLiteral("gpx"));
    return path_to_choose;
  }
  QString save_file_name_at(QWidget* parent, const QString& title, const QString& filters,
                            const QString& default_suffix, const QString& offered) override {
    suggested = offered;
    return save_file_name(parent, title, filters, default_suffix);
  }
  QString suggested;
  void open_url(const QUrl&) override { ADD_FAILURE() << "the export opens no web address"; }
};

// The checking tools are Debian packages of the build machine; elsewhere the checks that need
// them are skipped.
#define SKIP_WITHOUT(tool)                                              \
  if (QStandardPaths::findExecutable(QStringLiteral(tool)).isEmpty()) { \
    GTEST_SKIP() << tool " is not installed";                           \
  }

// xmllint's verdict on `path` against the GPX 1.1 schema; empty when valid.
QString schema_errors(const QString& path) {
  const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
  if (xmllint.isEmpty()) return QStringLiteral("xmllint not found");
  QProcess p;
  p.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--schema"),
                    kDataDir + QStringLiteral("/gpx11.xsd"), path});
  if (!p.waitForFinished(60000)) return QStringLiteral("xmllint did not finish");
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return {};
  return QString::fromUtf8(p.readAllStandardError());
}

struct ReadBack {
  QString name;
  double lat;
  double lon;
  QString type;
};

// The waypoints as GPSBabel reads them from `path` (it writes them again as GPX on its output).
std::vector<ReadBack> gpsbabel_read_back(const QString& path, QString* problem) {
  std::vector<ReadBack> out;
  const QString gpsbabel = QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
  if (gpsbabel.isEmpty()) {
    *problem = QStringLiteral("gpsbabel not found");
    return out;
  }
  QProcess p;
  p.start(gpsbabel, {QStringLiteral("-i"), QStringLiteral("gpx"), QStringLiteral("-f"), path,
                     QStringLiteral("-o"), QStringLiteral("gpx"), QStringLiteral("-F"), QStringLiteral("-")});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    *problem = QStringLiteral("gpsbabel failed: ") + QString::fromUtf8(p.readAllStandardError());
    return out;
  }
  QXmlStreamReader xml(p.readAllStandardOutput());
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == QStringLiteral("wpt")) {
      ReadBack r{{},
                 xml.attributes().value(QStringLiteral("lat")).toDouble(),
                 xml.attributes().value(QStringLiteral("lon")).toDouble(),
                 {}};
      while (xml.readNextStartElement()) {
        if (xml.name() == QStringLiteral("name")) {
          r.name = xml.readElementText();
        } else if (xml.name() == QStringLiteral("type")) {
          r.type = xml.readElementText();
        } else {
          xml.skipCurrentElement();
        }
      }
      out.push_back(r);
    }
  }
  if (xml.hasError()) *problem = QStringLiteral("unreadable gpsbabel output: ") + xml.errorString();
  return out;
}

QString write_temp(const QTemporaryDir& dir, const QString& name, const std::string& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  return path;
}

TEST(GpxDocument, MatchesTheFixtureByteForByteWithEitherLineEnd) {
  const std::string fixture = read_bytes(kDataDir + QStringLiteral("/three_marks.gpx"));
  ASSERT_FALSE(fixture.empty());
  EXPECT_EQ(build_gpx_document(kThreeMarks, "\n"), fixture);
  EXPECT_EQ(build_gpx_document(kThreeMarks, "\r\n"), replace_all(fixture, "\n", "\r\n"));
}

TEST(GpxDocument, NativeLineEndIsThePlatformsOwn) {
#ifdef _WIN32
  EXPECT_EQ(native_line_end(), "\r\n");
#else
  EXPECT_EQ(native_line_end(), "\n");
#endif
}

TEST(GpxDocument, WithoutMarksItIsTheDeclarationAndAnEmptyRoot) {
  EXPECT_EQ(
      build_gpx_document({}, "\r\n"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<gpx version=\"1.1\" creator=\"QUAYMARK Lite v2.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">\r\n"
      "</gpx>");
}

TEST(GpxDocument, KeepsTheOrderGivenAndTheKindOfEachMark) {
  const std::vector<GpxWaypoint> marks = {
      {"Pin", 1, 1, false}, {"Committee", 2, 2, true}, {"Pin", 3, 3, true}, {"Alpha", 4, 4, false}};
  const std::string doc = build_gpx_document(marks, "\n");
  const std::vector<std::string> expected = {
      "<name>Pin</name>\n    <type>live</type>", "<name>Committee</name>\n    <type>static</type>",
      "<name>Pin</name>\n    <type>static</type>", "<name>Alpha</name>\n    <type>live</type>"};
  std::size_t at = 0;
  for (const std::string& piece : expected) {
    const std::size_t found = doc.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " missing or out of order in\n" << doc;
    at = found + piece.size();
  }
}

struct CoordinateCase {
  const char* what;
  double value;
  const char* text;
};

// A failing row is reported by what it shows.
void PrintTo(const CoordinateCase& c, std::ostream* os) {
  *os << c.what;
}

class GpxCoordinates : public ::testing::TestWithParam<CoordinateCase> {};

TEST_P(GpxCoordinates, AreFixedPointWithEightDecimals) {
  const CoordinateCase& c = GetParam();
  const std::string doc = build_gpx_document({{"m", c.value, c.value, true}}, "\n");
  const std::string expected = std::string("<wpt lat=\"") + c.text + "\" lon=\"" + c.text + "\">";
  EXPECT_NE(doc.find(expected), std::string::npos) << c.what << "\n" << doc;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GpxCoordinates,
    ::testing::Values(
        CoordinateCase{"rounded up at the ninth decimal", 50.123456789, "50.12345679"},
        CoordinateCase{"padded with zeros", -4.5, "-4.50000000"}, CoordinateCase{"zero", 0.0, "0.00000000"},
        CoordinateCase{"the binary value decides: just below the half", 1.000000005, "1.00000000"},
        CoordinateCase{"the binary value decides: just above the half", 0.375000005, "0.37500001"},
        CoordinateCase{"an exact half rounds to even", 0.001953125, "0.00195312"},
        CoordinateCase{"at the edge of the range", -179.99999999, "-179.99999999"},
        CoordinateCase{"tiny values keep no exponent", 1e-12, "0.00000000"}),
    [](const auto& row) { return row_name(row.param.what); });

// A decimal comma for stream-based formatting.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(GpxDocument, CoordinatesIgnoreTheLocale) {
  // Both the C library's numeric locale (printf) and the global C++ locale (streams) are set to a
  // decimal comma where the system allows it; the export follows neither.
  const std::string c_before = std::setlocale(LC_NUMERIC, nullptr);
  bool c_switched = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"})
    c_switched = c_switched || std::setlocale(LC_NUMERIC, name) != nullptr;
  const std::locale cpp_before = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const std::string doc = build_gpx_document({{"m", 12.5, -0.25, true}}, "\n");
  std::locale::global(cpp_before);
  std::setlocale(LC_NUMERIC, c_before.c_str());
  EXPECT_NE(doc.find("lat=\"12.50000000\" lon=\"-0.25000000\""), std::string::npos) << doc;
  if (!c_switched) std::printf("note: no C locale with a decimal comma is installed; streams were checked\n");
}

struct NameCase {
  const char* what;
  std::string name;
  std::string written;
};

// A failing row is reported by what it shows.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.what;
}

class GpxNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(GpxNames, AreEscapedAndCleanedOfWhatXmlCannotHold) {
  const NameCase& c = GetParam();
  const std::string doc = build_gpx_document({{c.name, 1, 2, true}}, "\n");
  EXPECT_NE(doc.find("    <name>" + c.written + "</name>\n"), std::string::npos) << c.what << "\n" << doc;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GpxNames,
    ::testing::Values(
        NameCase{"ampersand and angle brackets are escaped", "A&B <C> D", "A&amp;B &lt;C&gt; D"},
        NameCase{"an entity-like text is escaped again", "&amp;", "&amp;amp;"},
        NameCase{"quotes are kept as they are", "O'Neil \"Pin\"", "O'Neil \"Pin\""},
        NameCase{"accented letters stay UTF-8",
                 "Bou\xC3\xA9"
                 "e \xC3\x85land",
                 "Bou\xC3\xA9"
                 "e \xC3\x85land"},
        NameCase{"characters beyond the BMP stay", "Flag \xF0\x9F\x9A\xA9", "Flag \xF0\x9F\x9A\xA9"},
        NameCase{"a tab is allowed", "A\tB", "A\tB"},
        NameCase{"control characters are left out",
                 std::string("A\x01"
                             "B\x1F"
                             "C\x00"
                             "D",
                             7),
                 "ABCD"},
        NameCase{"the two non-characters are left out",
                 "A\xEF\xBF\xBE"
                 "B\xEF\xBF\xBF"
                 "C",
                 "ABC"},
        NameCase{"a byte that is not UTF-8 is left out",
                 "A\xFF"
                 "B",
                 "AB"},
        NameCase{"an overlong encoding is left out",
                 "A\xC0\xBC"
                 "B",
                 "AB"},
        NameCase{"an encoded surrogate is left out",
                 "A\xED\xA0\x80"
                 "B",
                 "AB"},
        NameCase{"a sequence cut short at the end is left out", "AB\xC3", "AB"},
        NameCase{"an empty name stays empty", "", ""}),
    [](const auto& row) { return row_name(row.param.what); });

// Every document the export can write is valid GPX 1.1, names that XML cannot carry included.
TEST(GpxDocument, IsValidAgainstTheSchema) {
  SKIP_WITHOUT("xmllint");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    const char* what;
    std::vector<GpxWaypoint> marks;
  } cases[] = {
      {"no marks", {}},
      {"three marks", kThreeMarks},
      {"names with characters XML cannot carry",
       {{std::string("Bell\x00\x07\x1B[0m", 9), 10, 20, false},
        {"Half \xE2\x82", -10, -20, true},
        {"\xEF\xBF\xBF", 0, 0, true}}},
      {"coordinates at the edges of their ranges",
       {{"South west", -90, -180, true}, {"North east", 90, 179.99999999, false}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* line_end : {"\n", "\r\n"}) {
      const QString path =
          write_temp(dir, QStringLiteral("doc%1.gpx").arg(++n), build_gpx_document(c.marks, line_end));
      EXPECT_EQ(schema_errors(path), QString());
    }
  }
}

// The schema wants a longitude below 180: the meridian of 180, and whatever rounds to it at eight
// decimals, is written as -180, the same line; the window's export writes the same document.
TEST(GpxDocument, TheAntimeridianIsWrittenAsMinus180) {
  SKIP_WITHOUT("xmllint");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    const char* what;
    double lon;
    const char* text;
  } cases[] = {
      {"just below, rounding down", 179.999999994, "179.99999999"},
      {"the last value written below 180", 179.99999999, "179.99999999"},
      {"rounds up to 180", 179.999999996, "-180.00000000"},
      {"a hair below 180", 180.0 - 1e-12, "-180.00000000"},
      {"180 itself", 180.0, "-180.00000000"},
      {"-180 stays", -180.0, "-180.00000000"},
      {"rounds down to -180", -179.999999996, "-180.00000000"},
      {"just east of -180", -179.999999994, "-179.99999999"},
  };
  std::vector<GpxWaypoint> all;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<GpxWaypoint> one = {{c.what, -17.5, c.lon, true}};
    const std::string doc = build_gpx_document(one, "\n");
    EXPECT_NE(doc.find(std::string("lat=\"-17.50000000\" lon=\"") + c.text + "\">"), std::string::npos)
        << doc;
    EXPECT_EQ(schema_errors(write_temp(dir, QStringLiteral("lon%1.gpx").arg(++n), doc)), QString());
    all.push_back(one.front());
  }
  RecordingPrompts prompts;
  prompts.path_to_choose = dir.filePath(QStringLiteral("export.gpx"));
  export_marks_gpx(nullptr, all, prompts);
  EXPECT_EQ(read_bytes(prompts.path_to_choose), build_gpx_document(all, native_line_end()));
  EXPECT_EQ(schema_errors(prompts.path_to_choose), QString());
}

TEST(GpxDocument, TheFixtureItselfIsValidGpx) {
  SKIP_WITHOUT("xmllint");
  EXPECT_EQ(schema_errors(kDataDir + QStringLiteral("/three_marks.gpx")), QString());
}

TEST(GpxExport, WithoutMarksOnlyWarns) {
  RecordingPrompts prompts;
  export_marks_gpx(nullptr, {}, prompts);
  EXPECT_EQ(prompts.save_dialogs, 0);
  ASSERT_EQ(prompts.shown.size(), 1U);
  EXPECT_EQ(prompts.shown[0].kind, "warning");
  EXPECT_EQ(prompts.shown[0].title, QStringLiteral("QUAYMARK Lite  v2.1"));
  EXPECT_EQ(prompts.shown[0].text, QStringLiteral("No marks with positions to export."));
}

TEST(GpxExport, TheFileNameIsSuggestedFromTheRaceName) {
  struct Case {
    const char* shows;
    QString race;
    QString expected;
  };
  const Case cases[] = {
      {"a plain name", QStringLiteral("49er Race 2"), QStringLiteral("49er Race 2.gpx")},
      {"what no file system takes", QStringLiteral("A/B\\C:D*E?F\"G<H>I|J"),
       QStringLiteral("A_B_C_D_E_F_G_H_I_J.gpx")},
      {"control characters", QStringLiteral("Race\n3\t"), QStringLiteral("Race_3.gpx")},
      {"no name", QString(), QStringLiteral("marks.gpx")},
      {"dots alone", QStringLiteral(".."), QStringLiteral("marks.gpx")},
      {"a trailing dot", QStringLiteral("Race."), QStringLiteral("Race.gpx")},
      {"a long name is cut", QString(200, u'x'), QString(80, u'x') + QStringLiteral(".gpx")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(suggested_gpx_file_name(c.race), c.expected);
  }
}

TEST(GpxExport, TheDialogOpensInTheLastFolderAndTheExportGivesItsFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  RecordingPrompts prompts;
  prompts.path_to_choose = QDir(dir.path()).filePath(QStringLiteral("chosen.gpx"));
  const QString folder =
      export_marks_gpx(nullptr, kThreeMarks, prompts, GpxExportPlace{dir.path(), QStringLiteral("Bay Race")});
  EXPECT_EQ(prompts.suggested, QDir(dir.path()).filePath(QStringLiteral("Bay Race.gpx")));
  EXPECT_EQ(folder, QFileInfo(dir.path()).absoluteFilePath());

  // Nothing written, no folder to remember.
  prompts.path_to_choose.clear();
  EXPECT_EQ(export_marks_gpx(nullptr, kThreeMarks, prompts, GpxExportPlace{}), QString());
  EXPECT_EQ(prompts.suggested, QStringLiteral("marks.gpx"));
}

TEST(GpxExport, CancellingTheFileDialogWritesAndShowsNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  RecordingPrompts prompts;
  export_marks_gpx(nullptr, kThreeMarks, prompts);
  EXPECT_EQ(prompts.save_dialogs, 1);
  EXPECT_TRUE(prompts.shown.empty());
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(GpxExport, WritesTheDocumentAndSaysWhere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  RecordingPrompts prompts;
  prompts.path_to_choose = dir.filePath(QStringLiteral("marks \xC3\xA9t\xC3\xA9.gpx"));
  export_marks_gpx(nullptr, kThreeMarks, prompts);

  ASSERT_EQ(prompts.shown.size(), 1U);
  EXPECT_EQ(prompts.shown[0].kind, "information");
  EXPECT_EQ(prompts.shown[0].title, QStringLiteral("QUAYMARK Lite  v2.1"));
  EXPECT_EQ(prompts.shown[0].text, QStringLiteral("Exported 3 mark(s) to:\n") + prompts.path_to_choose);

  const std::string written = read_bytes(prompts.path_to_choose);
  EXPECT_EQ(written, build_gpx_document(kThreeMarks, native_line_end()));
  EXPECT_NE(written.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
  EXPECT_EQ(written.substr(written.size() - 6), "</gpx>");
}

TEST(GpxExport, TheFileIsValidGpxThatGpsBabelReadsBack) {
  SKIP_WITHOUT("xmllint");
  SKIP_WITHOUT("gpsbabel");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  RecordingPrompts prompts;
  prompts.path_to_choose = dir.filePath(QStringLiteral("marks.gpx"));
  export_marks_gpx(nullptr, kThreeMarks, prompts);
  EXPECT_EQ(schema_errors(prompts.path_to_choose), QString());

  QString problem;
  const std::vector<ReadBack> back = gpsbabel_read_back(prompts.path_to_choose, &problem);
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  ASSERT_EQ(back.size(), kThreeMarks.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].name.toStdString(), kThreeMarks[i].name);
    EXPECT_NEAR(back[i].lat, kThreeMarks[i].lat, 5e-9);
    EXPECT_NEAR(back[i].lon, kThreeMarks[i].lon, 5e-9);
    EXPECT_EQ(back[i].type, kThreeMarks[i].is_static ? QStringLiteral("static") : QStringLiteral("live"));
  }
}

TEST(GpxExport, ReplacesAnExistingFileWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  RecordingPrompts prompts;
  prompts.path_to_choose = write_temp(dir, QStringLiteral("old.gpx"), std::string(4096, 'x'));
  const std::vector<GpxWaypoint> one = {{"Only", 1.5, 2.5, true}};
  export_marks_gpx(nullptr, one, prompts);
  EXPECT_EQ(read_bytes(prompts.path_to_choose), build_gpx_document(one, native_line_end()));
  ASSERT_EQ(prompts.shown.size(), 1U);
  EXPECT_EQ(prompts.shown[0].text, QStringLiteral("Exported 1 mark(s) to:\n") + prompts.path_to_choose);
}

// The new file is made beside the one the link names: the link stays a link, and the file it
// names gets the document.
TEST(GpxExport, AFileReachedThroughALinkIsReplacedAndTheLinkKept) {
#ifdef _WIN32
  GTEST_SKIP() << "QFile::link makes a shortcut file on Windows, not a link the file system follows";
#endif
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
  const QString real = write_temp(dir, QStringLiteral("real/marks.gpx"), "old");
  const QString link = dir.filePath(QStringLiteral("link.gpx"));
  if (!QFile::link(QStringLiteral("real/marks.gpx"), link)) GTEST_SKIP() << "no symbolic links here";
  RecordingPrompts prompts;
  prompts.path_to_choose = link;
  export_marks_gpx(nullptr, kThreeMarks, prompts);
  ASSERT_EQ(prompts.shown.size(), 1U);
  EXPECT_EQ(prompts.shown[0].kind, "information") << prompts.shown[0].text.toStdString();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(read_bytes(real), build_gpx_document(kThreeMarks, native_line_end()));
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("real"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"marks.gpx"})
      << "nothing left beside it";
}

// The system's description of `code`, as the system words it: the C library's errno text, or on
// Windows the system's own text for its error code.
QString system_words(int code) {
#ifdef _WIN32
  return qt_error_string(code);
#else
  return QString::fromLocal8Bit(std::strerror(code));
#endif
}

// The box names the system's reason for `expected_errno` (on Windows, the system's error code),
// not Qt's own wording of the failure.
void expect_failure_box(const QString& path, int expected_errno) {
  RecordingPrompts prompts;
  prompts.path_to_choose = path;
  export_marks_gpx(nullptr, kThreeMarks, prompts);
  ASSERT_EQ(prompts.shown.size(), 1U);
  EXPECT_EQ(prompts.shown[0].kind, "error");
  EXPECT_EQ(prompts.shown[0].title, QStringLiteral("QUAYMARK Lite  v2.1"));
  const QStringList lines = prompts.shown[0].text.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2) << prompts.shown[0].text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Failed to save GPX file:"));
  EXPECT_FALSE(lines[1].trimmed().isEmpty());
  EXPECT_NE(lines[1], QStringLiteral("Unknown error"));
  EXPECT_EQ(lines[1], system_words(expected_errno)) << "the system's reason";
}

TEST(GpxExport, APathThatCannotBeWrittenShowsTheSystemsReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString plain_file = write_temp(dir, QStringLiteral("plain"), "not a folder");
  const struct {
    const char* what;
    QString path;
    int reason;
  } cases[] = {
#ifdef _WIN32
      // Windows' error codes: a path through a file is not found (ERROR_PATH_NOT_FOUND); a
      // folder cannot be opened as a file (ERROR_ACCESS_DENIED).
      {"a folder that does not exist", dir.filePath(QStringLiteral("missing/marks.gpx")), 3},
      {"a path whose folder is a file", plain_file + QStringLiteral("/marks.gpx"), 3},
      {"a path that is a folder", dir.path(), 5},
#else
      {"a folder that does not exist", dir.filePath(QStringLiteral("missing/marks.gpx")), ENOENT},
      {"a path whose folder is a file", plain_file + QStringLiteral("/marks.gpx"), ENOTDIR},
      {"a path that is a folder", dir.path(), EISDIR},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_failure_box(c.path, c.reason);
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"plain"})
      << "nothing is left behind";
}

#ifndef _WIN32
using test::FileSizeLimit;
using test::WithoutPermissionBypass;
#endif

TEST(GpxExport, AFolderWithoutWritePermissionShowsTheSystemsReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString locked = dir.filePath(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkdir(locked));
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
#ifndef _WIN32
  const WithoutPermissionBypass as_anyone;
#endif
  if (QFile probe(locked + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly)) {
    probe.close();
    probe.remove();
    GTEST_SKIP() << "this account writes through folder permissions (root, for one)";
  }
  expect_failure_box(locked + QStringLiteral("/marks.gpx"), EACCES);
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_TRUE(QDir(locked).isEmpty()) << "no temporary file is left behind";
}

#ifndef _WIN32
// A writable file in a folder where nothing can be created beside it is rewritten in place; a
// disk that fills part way, in such a folder or an open one, leaves the old file exactly as it was
// and says why.
TEST(GpxExport, AnExistingFileIsReplacedOrLeftAsItWas) {
  const std::string document = build_gpx_document(kThreeMarks, native_line_end());
  const struct {
    const char* what;
    bool locked;  // nothing can be created beside the file
    std::string old_bytes;
    rlim_t disk_full_at;  // 0: room enough
  } cases[] = {
      {"locked: a shorter document replaces a longer file", true, std::string(4096, 'x'), 0},
      {"locked: a longer document replaces a shorter file", true, "<gpx/>\n", 0},
      {"locked: a disk that fills part way keeps the old file", true, std::string(150, 'o'), 300},
      {"open: a disk that fills part way keeps the old file", false, std::string(150, 'o'), 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.disk_full_at == 0 || document.size() > c.disk_full_at);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = write_temp(dir, QStringLiteral("folder/old.gpx"), c.old_bytes);
    if (c.locked) {
      ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    RecordingPrompts prompts;
    prompts.path_to_choose = path;
    {
      const WithoutPermissionBypass as_anyone;
      if (QFile probe(folder + QStringLiteral("/probe")); c.locked && probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        GTEST_SKIP() << "this account writes through folder permissions";
      }
      if (c.disk_full_at == 0) {
        export_marks_gpx(nullptr, kThreeMarks, prompts);
      } else {
        const FileSizeLimit full(c.disk_full_at);
        export_marks_gpx(nullptr, kThreeMarks, prompts);
      }
    }
    ASSERT_TRUE(QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"old.gpx"})
        << "nothing is left beside it";
    ASSERT_EQ(prompts.shown.size(), 1U);
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("QUAYMARK Lite  v2.1"));
    if (c.disk_full_at == 0) {
      EXPECT_EQ(read_bytes(path), document);
      EXPECT_EQ(prompts.shown[0].kind, "information");
      EXPECT_EQ(prompts.shown[0].text, QStringLiteral("Exported 3 mark(s) to:\n") + path);
    } else {
      EXPECT_EQ(read_bytes(path), c.old_bytes) << "the old file is byte for byte as it was";
      EXPECT_EQ(prompts.shown[0].kind, "error");
      const QStringList lines = prompts.shown[0].text.split(QLatin1Char('\n'));
      ASSERT_EQ(lines.size(), 2) << prompts.shown[0].text.toStdString();
      EXPECT_EQ(lines[0], QStringLiteral("Failed to save GPX file:"));
      EXPECT_FALSE(lines[1].trimmed().isEmpty());
      EXPECT_EQ(lines[1], QString::fromLocal8Bit(std::strerror(EFBIG))) << "the system's reason";
    }
  }
}
#endif

}  // namespace
}  // namespace quaymark
