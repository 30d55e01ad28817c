// Damaged archives: an archive of every method cut at every byte offset, and
// with every single bit flipped. Testing and extracting never crash, end
// only with the corrupt-archive messages (or a CRC failure, or a clean end),
// and never restore a file that differs from an original.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "robust/robust_support.h"

namespace zrrobust {
namespace {

using zre2e::listDir;
using zre2e::readFile;
using zre2e::writeFile;

int countOf(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

struct Damage : public ::testing::Test {
    std::map<std::string, Bytes> originals;
    std::set<Bytes> contents;
    zrtest::TempDir work, out;

    // Packs the sample files (the first `count` of them) into an archive of
    // every method.
    Bytes pack(int frames, size_t count = 99) {
        zrtest::TempDir dir;
        std::vector<File> files = sampleFiles(frames);
        if (files.size() > count) files.resize(count);
        originals.clear();
        contents.clear();
        for (const File& f : files) {
            originals[f.name] = f.bytes;
            contents.insert(f.bytes);
        }
        return packEveryMethod(dir.path, files);
    }

    // The run ended cleanly, with the status of skipped entries, or through
    // one of the messages of damage.
    static bool acceptableEnd(const Outcome& r) {
        if (r.status == 0) return true;
        // Entries skipped or failed, or the end marker lost: each says why.
        if (r.status == 2)
            return r.err.find("Warning: ") != std::string::npos ||
                   r.err.find("CRC FAIL!") != std::string::npos ||
                   r.err.find("SIZE FAIL!") != std::string::npos ||
                   r.err.find("(skipping)") != std::string::npos;
        if (r.status != 1) return false;
        return endsWith(r.err, "Corrupt ZR archive.\n") ||
               endsWith(r.err, "Error: Unsupported ZR archive.  Try a newer version of ZR.\n");
    }

    // Tests the damaged archive.
    Outcome test(const Bytes& damaged, zr::Build build, const std::string& where) {
        // A new file each time: replacing a file's contents can make the
        // file system write it out at once, which is slow.
        std::remove(work.file("ARC.ZR").c_str());
        writeFile(work.file("ARC.ZR"), damaged);
        Outcome t = runHere(work.path, {"t", "ARC"}, build);
        EXPECT_TRUE(acceptableEnd(t)) << where << " (t): status " << t.status << "\n" << t.err;
        return t;
    }

    // Extracts the damaged archive; `exactNames` asks that every restored
    // file be the original of its own name (a cut keeps names). Returns the
    // files restored with a good CRC or refused for their names.
    int extract(const Bytes& damaged, zr::Build build, bool exactNames, const std::string& where) {
        for (const std::string& n : listDir(out.path)) std::remove(out.file(n).c_str());
        writeFile(out.file("ARC.ZR"), damaged);
        // Answers a if two damaged names collide.
        Outcome x = runHere(out.path, {"x", "ARC"}, build, "a");
        EXPECT_TRUE(acceptableEnd(x)) << where << " (x): status " << x.status << "\n" << x.err;
        int restored = 0;
        for (const std::string& n : listDir(out.path)) {
            if (n == "ARC.ZR") continue;
            const Bytes got = readFile(out.file(n));
            if (exactNames) {
                EXPECT_TRUE(originals.count(n)) << where << ": unexpected " << n;
                EXPECT_EQ(got, originals[n]) << where << ": " << n;
            } else {
                EXPECT_TRUE(contents.count(got)) << where << ": " << n << " is no original";
            }
            ++restored;
        }
        // A damaged name can make two entries restore to one file.
        EXPECT_LE(restored, countOf(x.err, "CRC OK")) << where << "\n" << x.err;
        if (exactNames) {
            EXPECT_EQ(restored, countOf(x.err, "CRC OK")) << where << "\n" << x.err;
        }
        return countOf(x.err, "CRC OK") + countOf(x.err, "Warning: Unsafe file name");
    }
};

TEST_F(Damage, CutAtEveryByte) {
    const Bytes whole = pack(120);
    int cuts = 0;
    for (size_t n = 0; n <= whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + (ptrdiff_t)n);
        zr::Build build = n % 2 ? zr::Build::Zr16 : zr::Build::Zr32;
        const std::string where = "cut at " + std::to_string(n);
        Outcome t = test(cut, build, where);
        // Extraction restores what testing passes, less the names it refuses.
        EXPECT_EQ(extract(cut, build, true, where), countOf(t.err, "CRC OK")) << where;
        if (HasFailure()) return;
        ++cuts;
    }
    // The whole archive restores every file.
    Outcome t = runHere(work.path, {"t", "ARC"});
    EXPECT_EQ(countOf(t.err, "CRC OK"), (int)originals.size());
    std::printf("archive of %zu bytes cut at %d offsets\n", whole.size(), cuts);
}

TEST_F(Damage, EveryBitFlipped) {
    const Bytes whole = pack(24, 6);  // one entry of each method
    int flips = 0;
    for (size_t byte = 0; byte < whole.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = whole;
            flipped[byte] ^= (uint8_t)(1u << bit);
            zr::Build build = (byte + bit) % 2 ? zr::Build::Zr16 : zr::Build::Zr32;
            // Each bit is tested or extracted, in turn, to keep the time down.
            const std::string where = "bit " + std::to_string(bit) + " of byte " + std::to_string(byte);
            if (bit % 2) {
                test(flipped, build, where);
            } else {
                extract(flipped, build, false, where);
            }
            if (HasFailure()) return;
            ++flips;
        }
    }
    std::printf("archive of %zu bytes, %d single-bit flips\n", whole.size(), flips);
}

}  // namespace
}  // namespace zrrobust
