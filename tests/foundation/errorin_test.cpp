/*
 * Pins down the text of the reports ErrorIn builds and how the pending error object Err() changes
 * around it. Each case resets the application and error state and fixes the clock. It then either
 * fails a procedure through guarded, which leaves its report in LastErrorReport, or sets Err()
 * directly and calls ErrorIn. Reports are CRLF lines: the description, a Time/App/Computer line,
 * then Method, Number, Source, an optional API Error line, Description, the padded call-stack line
 * and any value blocks. Further cases cover mapping of exceptions and errno codes, and what the
 * set-text editors hand back on failure.
 */
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/SetLines.h"
#include "foundation/SetText.h"
#include "platform/Clock.h"

namespace {

// Base of the report's vbObjectError notation. kBase - 10 prints as "vbObjectError - 10", and
// kBase + 5198 prints as "ERRMAP_APP_FIRST + 0".
constexpr std::int32_t kBase = static_cast<std::int32_t>(0x80040000u);

// Pads by bytes, so it only fits call-stack lines of ASCII text. The umlaut case below spells its
// dashes out instead.
std::string Pad100(std::string line) {
  if (line.size() < 100) line.append(100 - line.size(), '-');
  return line;
}

// Every line, the last one included, ends in CRLF, as each line of a report does.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// The report names the machine, so the expected text takes the host name from uname -n with its
// trailing line break removed.
std::string HostName() {
  std::string out;
  testenv::Run("uname -n", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  return modGeneral::SplitLines(text, modGeneral::EmptyEnd::Keep);
}

// The report's text from its call-stack line on.
std::string FromCallStack(const std::string& report) {
  std::size_t at = report.find("  Call Stack: ");
  // Returns a marker instead of an empty text when there is no call-stack line, so a missing line
  // shows plainly in the failure message.
  return at == std::string::npos ? std::string("<no call stack>") : report.substr(at);
}

std::string LineStartingWith(const std::string& report, const std::string& prefix) {
  for (const auto& line : SplitCrLf(report))
    if (line.rfind(prefix, 0) == 0) return line;
  return "<none>";
}

// Fails the way a handled procedure fails and returns its report.
std::string ReportOf(std::string_view name, const Args& args, const AppError& error) {
  // The first lambda supplies the argument values and the second is the failing body. guarded
  // returns false when the body failed.
  bool ok = guarded(
      name, [&] { return args; }, [&] { throw error; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(Err().Number, 0) << "the pending error is cleared when the procedure ends";
  return LastErrorReport();
}

class ErrorReports : public testing::Test {
 protected:
  void SetUp() override {
    ResetAppState();
    ResetErrorState();
    // The fixed clock makes the Time field of every report reproducible.
    platform::SetNow({2026, 12, 9, 1, 25, 14});
  }
};

TEST_F(ErrorReports, ReplaceValueFailureReportsWhole) {
  std::string sText = "<GENERAL>\r\nItemName=Daily\r\nDuration=00:00:10\r\n";
  std::string sTag = "Duration";
  std::string sValue = "00:01:05";
  // The parameter list in the name supplies the argument names. The Method line shows the name
  // without it.
  std::string report = ReportOf("modGeneral.ReplaceValue(sText,sTag,sValue)", Args {sText, sTag, sValue},
                                AppError(5, "Invalid procedure call or argument"));

  // sText holds line breaks, so the call-stack line shows {Text` and the value follows in an
  // indented block, one source line per report line, between quotes. The Number line is 5 less
  // each base: 5 + 2147221504 = 2147221509, and 5 + 2147216306 = 2147216311.
  std::string expected = Lines({
      "Invalid procedure call or argument ",
      "  Time='12/09/26 01:25:14' App='test_foundation:0.1.0' ADO-version='?' Computer='" + HostName() + "' ",
      "  Method: modGeneral.ReplaceValue ",
      "  Number: 5 = &H5 = vbObjectError + 2147221509 = ERRMAP_APP_FIRST + 2147216311 ",
      "  Source: quillon ",
      "  Description: Invalid procedure call or argument",
      "  Call Stack: modGeneral.ReplaceValue(sText={Text}, sTag='Duration', sValue='00:01:05') ------------",
      "    Value Of sText:",
      "      '<GENERAL>",
      "      ItemName=Daily",
      "      Duration=00:00:10",
      "      '",
  });
  EXPECT_EQ(report, expected);
}

TEST_F(ErrorReports, CallStackLineAndValueBlocks) {
  const std::string x38(38, 'x'), y39(39, 'y');
  std::string umlauts;
  for (int i = 0; i < 38; ++i) umlauts += "\xC3\xA4";  // 38 characters, 76 bytes
  // Each case gives the procedure with its parameter list, the argument values, and the report
  // text expected from the call-stack line on.
  struct Case {
    const char* what;
    const char* name;
    Args args;
    std::string expected;  // from the call-stack line to the end of the report
  } cases[] = {
      {"38 characters stay in the list", "modX.P(s)", Args {x38},
       Lines({Pad100("  Call Stack: modX.P(s='" + x38 + "') ")})},
      {"39 characters go into a block", "modX.P(s)", Args {y39},
       Lines({Pad100("  Call Stack: modX.P(s={Text}) "), "    Value Of s:", "      '" + y39 + "'"})},
      {"characters are counted, not bytes", "modX.P(s)", Args {umlauts},
       Lines({"  Call Stack: modX.P(s='" + umlauts + "') " + std::string(35, '-')})},
      {"no arguments", "frmFTPBrowse.cmdMKDIR_Click", NoArgs(),
       Lines({Pad100("  Call Stack: frmFTPBrowse.cmdMKDIR_Click() ")})},
      {"missing optional argument", "modX.P(a,b)", Args {1, ArgValue::Missing()},
       Lines({Pad100("  Call Stack: modX.P(a=1, b=) ")})},
      {"password is hidden", "modX.Login(user,pw)", Args {"bob", ArgValue::Hidden()},
       Lines({Pad100("  Call Stack: modX.Login(user='bob', pw={Hidden}) ")})},
      {"values beyond the names have no name", "modX.P(a)", Args {1, "x"},
       Lines({Pad100("  Call Stack: modX.P(a=1, 'x') ")})},
      {"names beyond the values are not shown", "modX.P(a,b,c)", Args {7},
       Lines({Pad100("  Call Stack: modX.P(a=7) ")})},
      {"every kind of value; a long line is not cut", "modX.P(i,d,t,f,dt,o,arr,n,e)",
       Args {42, 2.5, true, false, platform::DateTime {2026, 3, 7, 9, 5, 4}, ArgValue::Object("clsFtpClient"),
             Args {1, 2}, ArgValue::Null(), ArgValue::Empty()},
       Lines({"  Call Stack: modX.P(i=42, d=2.5, t=True, f=False, dt='2026-03-07 09:05:04', o={clsFtpClient}, "
              "arr={Array}, n={Null}, e={Empty}) "})},
      {"two blocks in argument order", "modX.P(a,b)", Args {"l1\r\nl2", y39},
       Lines({Pad100("  Call Stack: modX.P(a={Text}, b={Text}) "), "    Value Of a:", "      'l1", "      l2'",
              "    Value Of b:", "      '" + y39 + "'"})},
      {"xml values are indented", "modX.P(xmlSet)", Args {"<set><name>Daily</name><item/><note>x</note></set>"},
       Lines({Pad100("  Call Stack: modX.P(xmlSet={Text}) "), "    Value Of xmlSet:", "      <set>",
              "        <name>Daily", "        </name>", "        <item/>", "        <note>x", "        </note>",
              "      </set>"})},
  };
  // Resetting per case keeps one report out of the next. The first two cases set the threshold: 38
  // characters stay inline, while 39 move into a "Value Of" block and the list shows {Text}. The
  // umlaut case pads to 100 characters, not bytes: 24 characters of prefix, 38 umlauts and "') "
  // make 65, so 35 dashes follow.
  for (const auto& c : cases) {
    ResetErrorState();
    std::string report = ReportOf(c.name, c.args, AppError(5, "Boom"));
    EXPECT_EQ(FromCallStack(report), c.expected) << c.what;
  }
}

TEST_F(ErrorReports, FailingLineIsNamed) {
  AppError e(9, "Subscript out of range");
  e.line = 12;
  std::string report = ReportOf("modX.P(a)", Args {1}, e);
  // The failing line number goes after the argument list, with two spaces before "at Line".
  EXPECT_EQ(FromCallStack(report), Lines({Pad100("  Call Stack: modX.P(a=1)  at Line 12 ")}));
}

TEST_F(ErrorReports, ArgumentsShowTheirValuesAtTheFailure) {
  std::string path = "/before";
  guarded(
      "modX.Copy(path)", [&] { return Args {path}; },
      [&] {
        // The argument lambda is read only when the failure is reported, so the call-stack line
        // shows the value changed inside the body, not the one at entry.
        path = "/after";
        Raise(53, "File not found");
      });
  EXPECT_NE(LastErrorReport().find("modX.Copy(path='/after')"), std::string::npos) << LastErrorReport();
}

TEST_F(ErrorReports, NumberLineNotations) {
  struct Case {
    std::int32_t number;
    std::string line;
  } cases[] = {
      {5, "  Number: 5 = &H5 = vbObjectError + 2147221509 = ERRMAP_APP_FIRST + 2147216311 "},
      {76, "  Number: 76 = &H4C = vbObjectError + 2147221580 = ERRMAP_APP_FIRST + 2147216382 "},
      {-1, "  Number: -1 = &HFFFFFFFF = vbObjectError + 2147221503 = ERRMAP_APP_FIRST + 2147216305 "},
      {kBase - 10, "  Number: -2147221514 = &H8003FFF6 = vbObjectError - 10 = ERRMAP_APP_FIRST - 5208 "},
      {kBase + 4196, "  Number: -2147217308 = &H80041064 = vbObjectError + 4196 = ERRMAP_APP_FIRST - 1002 "},
      {kBase + 5198, "  Number: -2147216306 = &H8004144E = vbObjectError + 5198 = ERRMAP_APP_FIRST + 0 = ERR_GENERAL"},
  };
  // A number appears in decimal, in hexadecimal with &H, and as offsets from both bases; for -1
  // that is -1 + 2147221504 = 2147221503. Only the exact ERRMAP_APP_FIRST number gets the
  // ERR_GENERAL name, and that line has no trailing space.
  for (const auto& c : cases) {
    std::string report = ReportOf("modX.P", NoArgs(), AppError(c.number, "d"));
    EXPECT_EQ(LineStartingWith(report, "  Number: "), c.line) << c.number;
  }
}

TEST_F(ErrorReports, ReservedRangePassesThroughWithoutReport) {
  // For the three numbers tried, ErrorIn writes nothing. It returns an empty report, clears the
  // report the earlier failure left, and leaves the number, source and description pending for the
  // caller.
  for (std::int32_t number : {kBase + 4197, kBase + 4800, kBase + 5197}) {
    ReportOf("modX.Earlier", NoArgs(), AppError(5, "earlier"));
    ASSERT_FALSE(LastErrorReport().empty());

    Err().Number = number;
    Err().Source = "clsFtpClient";
    Err().Description = "Reply 550";
    EXPECT_FALSE(ErrMustStop());
    EXPECT_EQ(ErrorIn("modX.P(a)", Args {1}, kErrorInFlags), "") << number;
    EXPECT_EQ(LastErrorReport(), "");
    EXPECT_EQ(Err().Number, number);
    EXPECT_EQ(Err().Source, "clsFtpClient");
    EXPECT_EQ(Err().Description, "Reply 550");
    Err().Clear();
  }
}

TEST_F(ErrorReports, FinishedReportBecomesThePendingError) {
  Err().Number = 75;
  Err().Source = "quillon";
  Err().Description = "Path/File access error";
  Err().HelpFile = "help.chm";
  Err().HelpContext = 1234;
  // With an error pending, ErrorIn builds the report from Err() itself. It then rewrites Err() so
  // the report travels on as its description, with Source "ErrorIn", keeping the number and the
  // help fields.
  std::string report = ErrorIn("modX.P(a)", Args {1}, kErrorInFlags);
  EXPECT_EQ(report, LastErrorReport());
  EXPECT_EQ(Err().Number, 75);
  EXPECT_EQ(Err().Source, "ErrorIn");
  EXPECT_EQ(Err().Description, report);
  EXPECT_EQ(Err().HelpFile, "help.chm");
  EXPECT_EQ(Err().HelpContext, 1234);
}

TEST_F(ErrorReports, ApiErrorLine) {
  struct Case {
    std::int32_t sysErr;
    std::string line;
  } cases[] = {
      {ENOENT, "  API Error: (2) No such file or directory"},
      {EACCES, "  API Error: (13) Permission denied"},
      {99999, "  API Error: (99999) "},
      {0, "<none>"},
      {203, "<none>"},
  };
  // Codes 0 and 203 produce no API Error line. Other codes print the code in brackets with its
  // system message text, which is empty for 99999.
  for (const auto& c : cases) {
    std::string report = ReportOf("modX.P", NoArgs(), AppError(75, "Path/File access error", "quillon", c.sysErr));
    EXPECT_EQ(LineStartingWith(report, "  API Error: "), c.line) << c.sysErr;
    if (c.line != "<none>") {
      auto lines = SplitCrLf(report);
      ASSERT_GE(lines.size(), 8u);
      EXPECT_EQ(lines[6], c.line) << "follows the Description line";
    }
  }
}

TEST_F(ErrorReports, PercentInValuesSurvives) {
  // The values contain percent-delimited words shaped like placeholders. The first line, Source,
  // Description and the call-stack argument must print them literally, with none replaced.
  std::string descr = "50% done %nl% %Descr% %Time%";
  std::string report = ReportOf("modX.P(s)", Args {"%Comp%"}, AppError(5, descr, "src%Source%"));
  auto lines = SplitCrLf(report);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], descr + " ");
  EXPECT_EQ(lines[4], "  Source: src%Source% ");
  EXPECT_EQ(lines[5], "  Description: " + descr);
  EXPECT_EQ(lines[6], Pad100("  Call Stack: modX.P(s='%Comp%') "));
}

TEST_F(ErrorReports, LostErrorIsReportedAsSuch) {
  // After ResetErrorState no error is pending, so ErrorIn reports the loss itself under
  // ERR_GENERAL. A Missing argument set prints an empty parameter list.
  std::string report = ErrorIn("frmMain.Form_Load", ArgValue::Missing(), kErrorInFlags);
  auto lines = SplitCrLf(report);
  ASSERT_GE(lines.size(), 7u);
  const std::string lost =
      "ErrorIn: Error information was lost. To fix: call ErrPreserve before doing anything in error handler.";
  EXPECT_EQ(lines[0], lost + " ");
  EXPECT_EQ(lines[3], "  Number: -2147216306 = &H8004144E = vbObjectError + 5198 = ERRMAP_APP_FIRST + 0 = ERR_GENERAL");
  EXPECT_EQ(lines[5], "  Description: " + lost);
  EXPECT_EQ(lines[6], Pad100("  Call Stack: frmMain.Form_Load() "));
}

TEST_F(ErrorReports, ReportOfAReportAccumulates) {
  Err().Number = 5;
  Err().Source = "ErrorIn";
  Err().Description = "inner report\r\n";
  // Source "ErrorIn" marks the description as an earlier report. The outer call then appends only
  // its own call-stack line, with no new header, so the call stack grows by one procedure per
  // level.
  EXPECT_EQ(ErrorIn("modOuter.P(a)", Args {1}, kErrorInFlags),
            "inner report\r\n" + Lines({Pad100("  Call Stack: modOuter.P(a=1) ")}));
}

TEST_F(ErrorReports, EachFailureReportsItsOwnValues) {
  Err().Number = 5;
  // HelpFile "NoStop" makes ErrMustStop give false and leaves the number pending. The number is
  // cleared before the reports below so it cannot reach them.
  Err().HelpFile = "NoStop";
  EXPECT_FALSE(ErrMustStop());
  EXPECT_EQ(Err().Number, 5);
  Err().Clear();
  ResetErrorState();

  ReportOf("modX.First", NoArgs(), AppError(52, "Bad file name or number"));
  // The second report must start with its own description and number and contain nothing of the
  // first failure.
  std::string second = ReportOf("modX.Second(a)", Args {2}, AppError(53, "File not found"));
  EXPECT_EQ(second.rfind("File not found \r\n", 0), 0u) << second;
  EXPECT_NE(second.find("  Number: 53 = &H35 "), std::string::npos);
  EXPECT_EQ(second.find("Bad file name"), std::string::npos);
}

TEST_F(ErrorReports, ExceptionsMapOnce) {
  namespace fs = std::filesystem;
  struct Case {
    std::exception_ptr e;
    std::int32_t number;
    std::string description;
    std::int32_t sysErr;
  } cases[] = {
      {std::make_exception_ptr(fs::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory))),
       76, "Path not found", ENOENT},
      {std::make_exception_ptr(fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied))), 70,
       "Permission denied", EACCES},
      {std::make_exception_ptr(std::runtime_error("boom")), 51, "boom", 0},
      {std::make_exception_ptr(std::bad_alloc()), 7, "Out of memory", 0},
      {std::make_exception_ptr(42), 51, "Internal error", 0},
      {std::make_exception_ptr(AppError(76, "Path not found", "quillon", ENOENT)), 76, "Path not found", ENOENT},
  };
  // SetErrFromException turns each exception into a number, description and system error.
  // Filesystem errors map by their errno, and runtime_error keeps its message under 51. bad_alloc
  // becomes 7, a thrown int becomes 51 "Internal error", and an AppError passes through unchanged.
  for (const auto& c : cases) {
    SetErrFromException(c.e);
    EXPECT_EQ(Err().Number, c.number) << c.description;
    EXPECT_EQ(Err().Description, c.description);
    EXPECT_EQ(Err().LastDllError, c.sysErr) << c.description;
  }
  // The program's one errno table, on the side of a path.
  for (auto [err, number] : {std::pair {ENOENT, 76}, std::pair {ENOTDIR, 76}, std::pair {ENAMETOOLONG, 75},
                             std::pair {ENOSPC, 61}, std::pair {EACCES, 70}, std::pair {EROFS, 70}}) {
    try {
      // RaiseFileError must throw for each code, so the FAIL line is reached only if it returns.
      // The thrown AppError keeps the errno as sysErr.
      RaiseFileError(err);
      FAIL() << "RaiseFileError returned";
    } catch (const AppError& a) {
      EXPECT_EQ(a.number, number) << err;
      EXPECT_EQ(a.sysErr, err);
    }
  }
}

// The set-text editors fail on a set file cut off inside a section: each
// hands its caller back the text it was given, never an empty text, and
// reports the failure under its own name.
TEST_F(ErrorReports, SetTextEditorsReturnTheirInputOnFailure) {
  // Each input ends inside its section, and noLineEnd lacks the line break after its value; each
  // of these makes its editor fail.
  const std::string noFilesEnd = "<FILES>\r\n/a.txt\r\n";
  const std::string noVersionsEnd = "<VERSIONS>\r\nLAN|/b|/b/x.zip|2026-12-09|1|0|0|\r\n";
  const std::string noLineEnd = "<GENERAL>\r\nDuration=00:00:10";
  struct Case {
    const char* method;
    std::string input;
    std::function<std::string(const std::string&)> edit;
  } cases[] = {
      {"modGeneral.ReplaceValue", noLineEnd, [](auto& t) { return modGeneral::ReplaceValue(t, "Duration", "1"); }},
      {"modGeneral.ReplaceFileValue", noFilesEnd,
       [](auto& t) { return modGeneral::ReplaceFileValue(t, "/a.txt", 1, 2); }},
      {"modGeneral.DeleteVersion", noVersionsEnd, [](auto& t) { return modGeneral::DeleteVersion(t, "x"); }},
      {"modGeneral.AddVersion", noVersionsEnd, [](auto& t) { return modGeneral::AddVersion(t, "a\r\nb", {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ResetErrorState();
    // Err().Number must be back at 0 when the editor returns, so each editor handles and clears
    // its own failure instead of leaving it for the caller.
    EXPECT_EQ(c.edit(c.input), c.input);
    EXPECT_NE(LastErrorReport().find("  Method: " + std::string(c.method) + " "), std::string::npos)
        << LastErrorReport();
    EXPECT_EQ(Err().Number, 0);
  }
}

}  // namespace
