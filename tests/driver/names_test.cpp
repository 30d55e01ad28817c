// Wildcard matching, base names, normalised names, the selection test and
// the safety test of entry names, as tables of cases.
#include "driver/names.h"

#include <gtest/gtest.h>

#include "driver/driver.h"

namespace zr {
namespace {

// One row of the tables below, in the argument order of matchPattern: name first, then pattern.
struct MatchCase {
    const char* name;
    const char* pattern;
    bool match;
};

class Match : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match, AsTheWalkSays) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(matchPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// Names with at most one dot: the classic 8.3 walk.
INSTANTIATE_TEST_SUITE_P(
    Classic, Match,
    ::testing::Values(MatchCase{"A.WAV", "*.*", true}, MatchCase{"A", "*.*", true},
                      MatchCase{"A.", "*.*", true}, MatchCase{"A", "*", true},
                      MatchCase{"A.WAV", "*", false}, MatchCase{"A.WAV", "*.", false},
                      MatchCase{"A", "*.", true}, MatchCase{"ABC.WAV", "A*.WAV", true},
                      MatchCase{"BA.WAV", "*A.WAV", true}, MatchCase{"AA.WAV", "*A.WAV", false},
                      MatchCase{"AB.WAV", "??.WAV", true}, MatchCase{"A.WAV", "??.WAV", true},
                      MatchCase{"ABC.WAV", "??.WAV", false}, MatchCase{"A", "???", true},
                      MatchCase{"X.WAV", "X.WAV.", true}, MatchCase{"X.WAV.", "X.WAV", true},
                      MatchCase{"x.wav", "X.WAV", false}, MatchCase{"A.WAV", "A", false},
                      MatchCase{"A", "A.", true}, MatchCase{"A", "A.*", true},
                      MatchCase{"A", "A.WAV", false}, MatchCase{"A.WAV", "*.WA", false},
                      MatchCase{"A.WAV", "*.WA?", true}, MatchCase{"A.WAV", "*.*.*", true},
                      MatchCase{"PIANO.WAV", "P*O.WAV", true}, MatchCase{"BANANA.WAV", "*NA.WAV", false},
                      MatchCase{"", "*", true}, MatchCase{"", "", true}, MatchCase{"A", "", false},
                      MatchCase{"A.WAV", "**?*.W*", true}));

// Names with several dots: only the last one separates the extension.
INSTANTIATE_TEST_SUITE_P(
    MultiDot, Match,
    ::testing::Values(
        MatchCase{"TRACK.01.WAV", "*.WAV", true}, MatchCase{"TRACK.01.WAV", "*.*", true},
        MatchCase{"TRACK.01.WAV", "*", false}, MatchCase{"TRACK.01.WAV", "TRACK.01.WAV", true},
        MatchCase{"TRACK.01.WAV", "TRACK.01.*", true}, MatchCase{"TRACK.01.WAV", "*.01.WAV", true},
        MatchCase{"TRACK.01.WAV", "TRACK?01.WAV", true}, MatchCase{"TRACK.01.WAV", "T*.WAV", true},
        MatchCase{"TRACK.01.WAV", "*.01", false}, MatchCase{"TRACK.01.WAV", "TRACK.WAV", false},
        MatchCase{"TRACK.01.WAV", "*.wav", false}, MatchCase{"A.B.C", "A.B", false},
        MatchCase{"A..B", "*.*", true}, MatchCase{"A..B", "*.B", true}, MatchCase{"...", "*.*", true},
        MatchCase{"A.B.", "*.B", true}));

TEST(MatchPattern, NamesAndPatternsOverTwoHundredFiftyFiveCharactersNeverMatch) {
    std::string n255(255, 'A'), n256(256, 'A');
    EXPECT_TRUE(matchPattern(n255.c_str(), "*"));
    EXPECT_FALSE(matchPattern(n256.c_str(), "*"));
    // This pattern has 256 characters and would otherwise match, since a "?" with no character
    // left is accepted. Its length alone makes it fail.
    EXPECT_FALSE(matchPattern("A", (std::string(255, '?') + "*").c_str()));
}

TEST(BaseName, AfterTheLastSeparatorElseColon) {
    struct Case {
        const char* path;
        const char* base;
    };
    // Whichever of "/" and "\\" comes last decides, and a path that ends in one gives an empty
    // name. A colon counts only behind a single letter at the very start: "C:X.WAV" loses its
    // prefix, "1:X" does not, and "SUB\\A:B" gives "A:B" because the separator has already settled
    // it.
    for (const Case& c : std::vector<Case>{{"X.WAV", "X.WAV"},
                                           {"SUB\\X.WAV", "X.WAV"},
                                           {"A\\B\\C", "C"},
                                           {"C:X.WAV", "X.WAV"},
                                           {"C:\\D:E\\X", "X"},
                                           {"SUB/X.WAV", "X.WAV"},
                                           {"A/B\\C", "C"},
                                           {"A\\B/C", "C"},
                                           {"C:SUB/X", "X"},
                                           {"DIR\\", ""},
                                           // A colon past the start is part of the name.
                                           {"TAKE 1: INTRO.WAV", "TAKE 1: INTRO.WAV"},
                                           {"A:B:C", "B:C"},
                                           {"1:X", "1:X"},
                                           {"SUB\\A:B", "A:B"}}) {
        EXPECT_STREQ(baseName(c.path), c.base) << c.path;
    }
}

TEST(NormaliseName, UpperCasesInPlaceAndDropsOneTrailingDot) {
    struct Case {
        const char* in;
        const char* upper;
        const char* out;
    };
    for (const Case& c :
         std::vector<Case>{{"x.wav", "X.WAV", "X.WAV"},
                           {"x.wav.", "X.WAV.", "X.WAV"},
                           {"a..", "A..", "A."},
                           {"sub\\\xe9t\xe9.wav", "SUB\\\xe9T\xe9.WAV", "SUB\\\xe9T\xe9.WAV"},
                           {"", "", ""}}) {
        // The call changes its argument, so each row needs a string of its own. For "x.wav." the
        // argument becomes "X.WAV." with its dot, while the returned copy is "X.WAV". Bytes above
        // 0x7F stay as they are.
        std::string text = c.in;
        EXPECT_EQ(normaliseName(text), c.out);
        EXPECT_EQ(text, c.upper);
    }
}

TEST(IsSelected, BaseNamesOfTheSelectionInOrder) {
    RunState& st = runState();
    // The run state is shared by the whole process, so the tests here clear the selection when
    // done. Each element is reduced to its base name before matching: "B/C.WAV" selects "C.WAV".
    // An empty selection selects nothing.
    st.selection = {"SUB\\A*.WAV", "B/C.WAV", "X.BIN"};
    EXPECT_TRUE(isSelected("ABC.WAV"));
    EXPECT_TRUE(isSelected("X.BIN"));
    EXPECT_TRUE(isSelected("C.WAV"));  // "/" separates directories as "\\" does
    EXPECT_FALSE(isSelected("Y.WAV"));
    st.selection.clear();
    EXPECT_FALSE(isSelected("A"));
}

TEST(IsSelected, MarksEveryElementThatMatches) {
    RunState& st = runState();
    st.selection = {"A.WAV", "*.WAV", "B.WAV", "SUB\\A.WAV"};
    // The vector starts empty and is sized to the selection by the call. Matching goes on after
    // the first hit, so elements 0, 1 and 3 are all marked. Marks add up over calls: the failed
    // "C.BIN" leaves them standing, and a 0 at the end means an element that matched no name.
    std::vector<char> matched;
    EXPECT_TRUE(isSelected("A.WAV", &matched));
    EXPECT_EQ(matched, (std::vector<char>{1, 1, 0, 1}));
    EXPECT_FALSE(isSelected("C.BIN", &matched));
    EXPECT_EQ(matched, (std::vector<char>{1, 1, 0, 1}));
    st.selection.clear();
}

// What a may store: a safe entry name without the bytes DOS and Windows
// forbid. Bytes above 0x7F (other code pages, UTF-8) are names like any.
TEST(StorableName, SafeAndNoByteThatDosForbids) {
    struct Case {
        std::string name;
        bool storable;
    };
    // The name with a colon is one that baseName returns whole, so it has to be refused here. The
    // bytes 0x80 and 0x9F may be stored although printableName shows them as question marks.
    for (const Case& c : std::vector<Case>{{"X.WAV", true},
                                           {"TAKE 1 INTRO.WAV", true},
                                           {"\xc3\xa9T\xc3\xa9.WAV", true},
                                           {"\x80\x9f.WAV", true},
                                           {"TRACK.01.WAV", true},
                                           {"TAKE 1: INTRO.WAV", false},
                                           {"*.WAV", false},
                                           {"A?.WAV", false},
                                           {"Q\"", false},
                                           {"A<B", false},
                                           {"A>B", false},
                                           {"A|B", false},
                                           {"A\\B", false},
                                           {"A/B", false},
                                           {"TAB\tX", false},
                                           {"NL\nX", false},
                                           {"..", false},
                                           {"", false}}) {
        EXPECT_EQ(isStorableName(c.name.c_str()), c.storable) << c.name;
    }
}

TEST(PrintableName, EveryControlByteBecomesAQuestionMark) {
    // Each byte gives one character, so the length stays the same. The edges are 0x1F, 0x7F and
    // 0x80 to 0x9F, which are replaced, and 0x20, 0x7E, 0xA0 and 0xFF, which are kept.
    EXPECT_EQ(printableName("X.WAV"), "X.WAV");
    EXPECT_EQ(printableName("\x01\x1f\x20\x7e\x7f"), "?? ~?");
    EXPECT_EQ(printableName("\x80\x9b\x9f\xa0\xff"), "???\xa0\xff");
}

TEST(SafeEntryName, OnlyPlainNamesInTheCurrentDirectory) {
#ifdef _WIN32
    // Rows that carry this value are refused on Windows alone: device names in either case and
    // with any extension, and names ending in a space or in dots. "NULL" is no device and passes
    // everywhere.
    constexpr bool posix = false;  // devices, and names the system shortens
#else
    constexpr bool posix = true;
#endif
    struct Case {
        std::string name;
        bool safe;
    };
    for (const Case& c : std::vector<Case>{
             {"X.WAV", true},     {"NULL", true},     {"TRACK.01.WAV", true}, {"...", posix},
             {"CON", posix},      {"nul.wav", posix}, {"COM1.ZR", posix},     {"X.WAV ", posix},
             {"\xe9T\xe9", true}, {"", false},        {".", false},           {"..", false},
             {"../X", false},     {"A/B", false},     {"A\\B", false},        {"C:X", false},
             {"A\x01", false},    {"A\x1f", false},   {"A\x7f", false},       {"TAB\tX", false}}) {
        EXPECT_EQ(isSafeEntryName(c.name.c_str()), c.safe) << c.name;
    }
    // The second argument is the length stored in the header. A C string shorter than that hides a
    // NUL and whatever follows it, so the two must agree.
    EXPECT_TRUE(isSafeEntryName("AB", 2));
    EXPECT_FALSE(isSafeEntryName("AB", 3));  // "AB\0..." as stored
}

}  // namespace
}  // namespace zr
