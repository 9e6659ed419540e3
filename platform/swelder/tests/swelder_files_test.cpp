// Swelder's own files: enblend writes its layer under a name derived from
// the output's ("out.tiff.enblend.tif"), which anyone can guess once the
// output exists. A symbolic link or another file planted under that name,
// or in the output's place, is never written through or into: the program
// refuses and the planted file stays as it was. A stand-in enblend (a shell
// script, SWELDER_ENBLEND) copies the first chip to its output, so that the
// program runs its whole way without Debian's enblend.
#include "platform/swelder/swelder_options.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A 4 x 2 chip on a canvas of 8 x 2, as the main program saves one.
void WriteChip(const std::string& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PIXAR_IMAGEFULLWIDTH, 8u);
    TIFFSetField(t, TIFFTAG_PIXAR_IMAGEFULLLENGTH, 2u);
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "levels=1 bw=2");
    std::vector<uint8_t> row(16, 200);
    for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFClose(t);
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class SwelderFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_chip = m_dir.file("kzch_a.tif");
        WriteChip(m_chip);
        m_output = m_dir.file("kzbl_a.tiff");
        WriteText(m_output, "");  // made by the main program before the run
        m_layer = m_output + kEnblendLayerSuffix;
        m_victim = m_dir.file("victim.txt");
        WriteText(m_victim, "the user's own file");
        // The stand-in enblend: "-f WxH -o out ... chip..." -> the last chip copied to out.
        m_enblend = m_dir.file("enblend.sh");
        WriteText(m_enblend, "#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in -o) out=$2; shift ;; esac\n"
                             "  last=$1\n  shift\ndone\ncat \"$last\" > \"$out\"\n");
        fs::permissions(m_enblend, fs::perms::owner_all);
    }

    // Swelder's exit status on the chip, with the stand-in enblend.
    int RunSwelder()
    {
        const testkit::CommandResult run = testkit::Run("SWELDER_ENBLEND='" + m_enblend + "' '" SWELDER_PROGRAM "' -o '" +
                                                        m_output + "' '" + m_chip + "' 2>&1");
        m_said = run.output;
        return run.status;
    }

    testkit::TempDir m_dir;
    std::string m_chip, m_output, m_layer, m_victim, m_enblend, m_said;
};

}  // namespace

TEST_F(SwelderFilesTest, WithNothingPlantedTheCanvasIsWrittenAndEnblendsFileGoes)
{
    ASSERT_EQ(RunSwelder(), 0) << m_said;
    TIFF* t = TIFFOpen(m_output.c_str(), "r");
    ASSERT_NE(t, nullptr) << m_said;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFClose(t);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 2u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_layer)));
}

TEST_F(SwelderFilesTest, NothingPlantedUnderItsNamesIsWrittenThroughOrInto)
{
    struct Case {
        const char* what;
        bool layerIsLink;     // a link under enblend's name, to the victim
        bool layerIsFile;     // someone's open file under enblend's name
        bool outputIsLink;    // a link in the output's place, to the victim
    };
    const Case cases[] = {
        {"a link under enblend's name", true, false, false},
        {"a file anyone can read under enblend's name", false, true, false},
        {"a link in the output's place", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(m_layer);
        fs::remove(m_output);
        WriteText(m_output, "");
        WriteText(m_victim, "the user's own file");
        if (c.layerIsLink) fs::create_symlink(m_victim, m_layer);
        if (c.layerIsFile) {
            WriteText(m_layer, "planted");
            ::chmod(m_layer.c_str(), 0666);
        }
        if (c.outputIsLink) {
            fs::remove(m_output);
            fs::create_symlink(m_victim, m_output);
        }
        EXPECT_NE(RunSwelder(), 0) << m_said;
        EXPECT_EQ(testkit::ReadText(m_victim), "the user's own file") << m_said;
        if (c.layerIsFile) {
            EXPECT_EQ(testkit::ReadText(m_layer), "planted") << "the panorama went into a planted file";
        }
        if (c.layerIsLink) {
            EXPECT_TRUE(fs::is_symlink(m_layer));
        }
    }
}
