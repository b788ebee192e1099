/*
 * Tests run_acquisition by building an AcquisitionJob (a plan, store settings, a list of channel
 * and base-path pairs, and a paced flag) and checking what it leaves on disk. Each channel should
 * get a data file holding 2 bytes per sample and a SigMF meta file whose global fields echo the
 * plan, the stored count and whether the run completed. The fixture prepares a 1 MS/s,
 * 300,000-sample job in a temporary folder, and each test then adds channels. Some tests also pass
 * a per-block callback that raises the shared stop flag. The last tests call utc_datetime and
 * sigmf_meta directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "acquisition.h"
#include "recording.h"
#include "sigmf_check.h"
#include "temp_dir.h"
#include "json_text.h"

namespace quorcap::sim {
namespace {

namespace fs = std::filesystem;

class AcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 300,000 samples at 1 MS/s is 0.3 s of signal; with paced false the run stores as fast as
        // it can, so most tests finish quickly.
        job.plan.sample_rate = 1'000'000;
        job.plan.samples_per_channel = 300'000;
        // The values 3 and -1 are chosen so that the meta checks can recognise them in
        // quorcap:setting_a and quorcap:store_value.
        job.plan.setting_a = 3;
        job.store.mode = 2;
        job.store.value = -1;
        job.paced = false;
    }
    std::string base(const std::string& name) const { return (dir / name).string(); }

    test::TempDir temp{"quorcap-sim"};
    // This reference into temp's path depends on temp being declared, and so constructed, before
    // it.
    const fs::path& dir = temp.path();
    AcquisitionJob job;
    // Passed by reference to run_acquisition; a test that sets it makes the run end early.
    std::atomic<bool> stop{false};
};

// Reads the whole file and reinterprets it as host-order int16 samples; a trailing odd byte would
// be dropped.
std::vector<std::int16_t> read_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST_F(AcquisitionTest, EveryChannelBecomesACompleteSigmfRecording) {
    // Both channels share the base "a", so the file names can differ only by the channel that
    // data_file_name and meta_file_name add.
    job.channels = {{0, base("a")}, {5, base("a")}};
    const auto outcome = run_acquisition(job, stop);
    EXPECT_EQ(outcome.samples_per_channel, 300'000u);
    EXPECT_FALSE(outcome.stopped);
    for (const int channel : {0, 5}) {
        // 300,000 samples × 2 bytes = 600,000 bytes.
        EXPECT_EQ(fs::file_size(data_file_name(base("a"), channel)), 600'000u);
        const auto meta = test::read_sigmf_meta(meta_file_name(base("a"), channel));
        test::expect_valid_sigmf(meta);
        EXPECT_EQ(meta["global"]["core:sample_rate"], 1'000'000.0);
        EXPECT_EQ(meta["global"]["quorcap:channel"], channel);
        EXPECT_EQ(meta["global"]["quorcap:samples_written"], 300'000);
        EXPECT_EQ(meta["global"]["quorcap:complete"], true);
        EXPECT_EQ(meta["global"]["quorcap:setting_a"], 3);
        EXPECT_EQ(meta["global"]["quorcap:store_value"], -1);
        EXPECT_FALSE(meta["global"].contains("quorcap:error"));
    }
    // Channels are told apart: different signals in the same path.
    EXPECT_NE(read_samples(data_file_name(base("a"), 0)), read_samples(data_file_name(base("a"), 5)));
}

TEST_F(AcquisitionTest, MissingFolderIsReportedAndTheRunStillEnds) {
    // The first channel's folder does not exist; the run must still report the full count and name
    // that folder on standard error.
    job.channels = {{0, base("no-such-folder/a")}, {1, base("b")}};
    ::testing::internal::CaptureStderr();
    const auto outcome = run_acquisition(job, stop);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.samples_per_channel, 300'000u);
    EXPECT_NE(err.find("no-such-folder"), std::string::npos) << err;
    // The other channel is unaffected.
    EXPECT_EQ(fs::file_size(data_file_name(base("b"), 1)), 600'000u);
}

TEST_F(AcquisitionTest, StopEndsBetweenBlocksAndTheMetaSaysWhatWasStored) {
    job.plan.samples_per_channel = 10'000'000;
    job.channels = {{0, base("s")}};
    int blocks = 0;
    // The callback runs once per block, so the stop flag is raised during the second block, long
    // before 10,000,000 samples.
    const auto outcome = run_acquisition(job, stop, [&] {
        if (++blocks == 2) stop = true;
    });
    EXPECT_TRUE(outcome.stopped);
    const std::uint64_t stored = outcome.samples_per_channel;
    EXPECT_LT(stored, 10'000'000u);
    // The file holds exactly the reported count of samples, so no block beyond the reported count
    // reaches the disk.
    EXPECT_EQ(fs::file_size(data_file_name(base("s"), 0)), stored * 2);
    const auto meta = test::read_sigmf_meta(meta_file_name(base("s"), 0));
    test::expect_valid_sigmf(meta);
    EXPECT_EQ(meta["global"]["quorcap:samples_written"], stored);
    EXPECT_EQ(meta["global"]["quorcap:complete"], false);
}

TEST_F(AcquisitionTest, PacedStoringKeepsToTheSampleRate) {
    job.paced = true;
    job.plan.samples_per_channel = 200'000;  // 200 ms at 1 MS/s
    job.channels = {{0, base("p")}};
    const auto began = std::chrono::steady_clock::now();
    run_acquisition(job, stop);
    const auto took = std::chrono::steady_clock::now() - began;
    // Only a lower bound, with 5 ms of slack under 200 ms; a slow machine cannot fail this check.
    EXPECT_GE(took, std::chrono::milliseconds(195));
}

TEST(UtcDatetime, HasMillisecondsAndZ) {
    // The argument is milliseconds since the Unix epoch, so 5 becomes .005 after the first second.
    EXPECT_EQ(utc_datetime(1'700'000'000'123), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(utc_datetime(5), "1970-01-01T00:00:00.005Z");
}

TEST(SigmfMeta, WritesPathsAndErrorsAsJsonText) {
    RecordingFacts facts;
    facts.plan.sample_rate = 10;
    // Backslashes and quotes must be escaped for the meta text to parse back to the same string.
    facts.error = R"(cannot create C:\data\"x"_ch0.sigmf-data: No such file)";
    const auto text = sigmf_meta(facts);
    EXPECT_EQ(test::parse_json(text)["global"]["quorcap:error"], facts.error);
}

// A Windows station names paths in its code page: GBK bytes are not UTF-8.
TEST(SigmfMeta, AnErrorWithAPathInGbkStillGivesAMetaFile) {
    RecordingFacts facts;
    // Only the ASCII prefix and suffix are checked, so how the non-UTF-8 bytes are written is left
    // open.
    facts.error = "cannot create D:\\\xca\xfd\xbe\xdd_ch0.sigmf-data: No such file";
    const auto meta = test::parse_json(sigmf_meta(facts));
    const std::string said = meta["global"]["quorcap:error"];
    EXPECT_TRUE(said.starts_with("cannot create D:\\")) << said;
    EXPECT_TRUE(said.ends_with("_ch0.sigmf-data: No such file")) << said;
}

}  // namespace
}  // namespace quorcap::sim
