/*
 * Exercises SpoolerSupervisor against FakePrintSpooler with a SteppingClock, so the elapsed time
 * after each call is exact and can be checked with EXPECT_NEAR. The tests cover classing a printer
 * as office or not and turning printer state bits into a status word by a fixed precedence. They
 * also cover deriving hardware status from the first 20 queued jobs and purging at most 50 jobs a
 * call, with a fallback only when none could be deleted. Last comes wait_and_verify_job, which
 * polls the queue until the job leaves, shows a fault, runs out of time or is removed by a purge.
 */
#include <gtest/gtest.h>

#include "agent/printer_drivers/spooler_supervision.h"
#include "platform/fake/fake_print_spooler.h"
#include "support/stepping_clock.h"
#include "support/test_env.h"

namespace zav {
namespace {

using platform::FakePrintSpooler;
using platform::PrinterState;
using platform::SpoolerJob;
using platform::SpoolerTime;
using testing::SteppingClock;
namespace pb = platform::printer_bits;
namespace jb = platform::job_bits;

// The clock starts at 2026-01-01 00:00:00 UTC.
SpoolerTime seconds_before_start(int s) { return {2025, 12, 31, 23, 59, 60 - s, 0}; }

// The defaults give a healthy job submitted exactly at the clock start, carrying the ticket
// document name the verify tests look for.
SpoolerJob job(std::uint32_t id, std::uint32_t status = 0, std::string text = "", SpoolerTime submitted = {2026, 1, 1, 0, 0, 0, 0},
               std::string doc = "ZAV_Ticket_A001") {
  SpoolerJob j;
  j.id = id;
  j.status = status;
  j.status_text = std::move(text);
  j.submitted = submitted;
  j.document = std::move(doc);
  return j;
}

// The table fixes which names count as office printers; an empty name and no name at all both
// count as not office.
TEST(OfficePrinter, KeywordsWithThermalWinning) {
  const std::pair<const char*, bool> cases[] = {
      {"Microsoft Print to PDF", true}, {"Canon LBP2900", true}, {"XP-80C", false},
      {"POS-58", false},                {"EPSON TM-T82", false}, {"HP LaserJet PostScript", false},
      {"Generic Printer", false},       {"", false},
  };
  for (const auto& [name, office] : cases) EXPECT_EQ(is_office_printer(std::string(name)), office) << name;
  EXPECT_FALSE(is_office_printer(std::nullopt));
}

// The rows fix the precedence: the work-offline attribute beats paper out, paper beats an open
// door, the door beats a jam, and a jam beats the error bit. Error, offline and not-available all
// read as ERROR, while paused alone or no bit gives an empty word.
TEST(PrinterStateWord, AttributeThenPaperThenCoverThenJamThenError) {
  struct Case {
    std::uint32_t attributes, status;
    const char* word;
  };
  const Case cases[] = {
      {pb::attribute_work_offline, pb::paper_out, "OFFLINE"},
      {0, 0x50 | pb::door_open, "PAPER_EMPTY"},
      {0, pb::paper_problem, "PAPER_EMPTY"},
      {0, pb::door_open | pb::paper_jam, "COVER_OPEN"},
      {0, pb::user_intervention, "COVER_OPEN"},
      {0, pb::paper_jam | pb::error, "PAPER_JAM"},
      {0, pb::error, "ERROR"},
      {0, pb::offline, "ERROR"},
      {0, pb::not_available, "ERROR"},
      {0, pb::paused, ""},
      {0, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_from_printer_state({c.attributes, c.status, 0}), c.word) << std::hex << c.status;
  }
}

// Job text is matched in English and Vietnamese in upper, lower and mixed case, and "Paper jam,
// cover open" reads as PAPER_JAM, so the jam check comes first here. A job submitted 20 s or more
// before the clock start is stuck unless it is spooling or paused; printing does not exempt it,
// but an office printer does. A job from 2019 or with month 13 is skipped, and the next one still
// decides.
TEST(HardwareStatus, JobRulesInQueueOrder) {
  struct Case {
    const char* printer;
    std::vector<SpoolerJob> jobs;
    const char* word;
  };
  const Case cases[] = {
      {"XP-80C", {job(1, 0, "Paper jam, cover open")}, "PAPER_JAM"},
      {"XP-80C", {job(1, 0, "KẸT GIẤY")}, "PAPER_JAM"},
      {"XP-80C", {job(1, jb::user_intervention)}, "COVER_OPEN"},
      {"XP-80C", {job(1, 0, "Đang mở nắp")}, "COVER_OPEN"},
      {"XP-80C", {job(1, jb::paperout)}, "PAPER_EMPTY"},
      {"XP-80C", {job(1, 0, "HẾT GIẤY")}, "PAPER_EMPTY"},
      {"XP-80C", {job(1, jb::blocked_devq)}, "ERROR"},
      {"XP-80C", {job(1, 0, "Printer OFFLINE")}, "ERROR"},
      // the first faulty job decides
      {"XP-80C", {job(1), job(2, jb::paperout), job(3, 0, "jam")}, "PAPER_EMPTY"},
      // stuck: 20 s or older, not paused or spooling; printing is not exempt
      {"XP-80C", {job(1, jb::printing, "", seconds_before_start(25))}, "ERROR"},
      {"XP-80C", {job(1, 0, "", seconds_before_start(20))}, "ERROR"},
      {"XP-80C", {job(1, jb::spooling, "", seconds_before_start(25))}, "NORMAL"},
      {"XP-80C", {job(1, jb::paused, "", seconds_before_start(25))}, "NORMAL"},
      {"XP-80C", {job(1, 0, "", seconds_before_start(5))}, "NORMAL"},
      {"Canon LBP2900", {job(1, jb::printing, "", seconds_before_start(25))}, "NORMAL"},
      // an old year or no date is skipped, the next job still counts
      {"XP-80C", {job(1, 0, "", {2019, 1, 1, 0, 0, 0, 0}), job(2, 0, "", seconds_before_start(30))}, "ERROR"},
      {"XP-80C", {job(1, 0, "", {2025, 13, 1, 0, 0, 0, 0})}, "NORMAL"},
  };
  // Each row gets a new spooler and clock, so no row's queue or elapsed time carries into the
  // next.
  for (const auto& c : cases) {
    FakePrintSpooler spooler;
    FakePrintSpooler::Printer p;
    p.jobs = c.jobs;
    spooler.add_printer(c.printer, p);
    SteppingClock clock;
    EXPECT_EQ(SpoolerSupervisor(spooler, clock).get_hardware_status(std::string(c.printer)), c.word)
        << c.printer << " " << c.jobs.front().status_text;
  }
}

// These answers come before the job rules or instead of them: no name or an empty one gives ERROR,
// and a printer that cannot be opened gives OFFLINE. A failed state read gives NORMAL even with a
// paper-out job queued.
TEST(HardwareStatus, PrinterLevelAnswers) {
  SteppingClock clock;
  FakePrintSpooler spooler;
  SpoolerSupervisor sup(spooler, clock);
  EXPECT_EQ(sup.get_hardware_status(std::nullopt), "ERROR") << "no printer name";
  EXPECT_EQ(sup.get_hardware_status(std::string("")), "ERROR");
  EXPECT_EQ(sup.get_hardware_status(std::string("Missing")), "OFFLINE") << "cannot be opened";

  FakePrintSpooler::Printer p;
  p.state_fails = true;
  p.jobs = {job(1, jb::paperout)};
  spooler.add_printer("XP-80C", p);
  EXPECT_EQ(sup.get_hardware_status(std::string("XP-80C")), "NORMAL") << "exists but tells nothing";

  spooler.with("XP-80C", [](auto& q) {
    q.state_fails = false;
    q.jobs_read_fails = true;
  });
  // An unreadable queue also falls back to NORMAL.
  EXPECT_EQ(sup.get_hardware_status(std::string("XP-80C")), "NORMAL") << "unreadable queue";

  // Only the first 20 jobs are looked at.
  spooler.with("XP-80C", [](auto& q) {
    q.jobs_read_fails = false;
    q.jobs.clear();
    for (std::uint32_t i = 1; i <= 20; ++i) q.jobs.push_back(job(i));
    q.jobs.push_back(job(21, jb::paperout));
  });
  // The paper-out job is 21st in line, past the 20 that are read, so it changes nothing.
  EXPECT_EQ(sup.get_hardware_status(std::string("XP-80C")), "NORMAL");

  spooler.set_available(false);
  // With the spooler unavailable the answer is ERROR, unlike the NORMAL of an existing printer
  // that reports nothing.
  EXPECT_EQ(sup.get_hardware_status(std::string("XP-80C")), "ERROR") << "no spooler";
}

// Deletion works from the front of the queue, 50 jobs a call: 60 jobs leave ids 51 to 60, the next
// call takes those 10, and a third finds none. No fallback runs, since deletions worked or there
// was nothing to delete.
TEST(PurgeStuckJobs, DeletesUpToFiftyJobs) {
  FakePrintSpooler spooler;
  FakePrintSpooler::Printer p;
  for (std::uint32_t i = 1; i <= 60; ++i) p.jobs.push_back(job(i));
  spooler.add_printer("XP-80C", p);
  spooler.set_default("XP-80C");
  SpoolerSupervisor sup(spooler);
  EXPECT_EQ(sup.purge_stuck_jobs(std::nullopt), 50) << "absent name: the default printer";
  EXPECT_EQ(spooler.printer("XP-80C").jobs.size(), 10u);
  EXPECT_EQ(spooler.printer("XP-80C").jobs.front().id, 51u);
  EXPECT_TRUE(spooler.fallback_calls().empty());
  EXPECT_EQ(sup.purge_stuck_jobs(std::string("XP-80C")), 10);
  EXPECT_EQ(sup.purge_stuck_jobs(std::string("XP-80C")), 0) << "empty queue";
  EXPECT_TRUE(spooler.fallback_calls().empty()) << "nothing to clear";
}

// The fallback runs when jobs were queued and every deletion failed; one successful deletion out
// of two is enough to skip it. A missing printer, an empty name with no default printer and an
// unavailable spooler each return 0.
TEST(PurgeStuckJobs, FallbackOnlyWhenNothingCouldBeDeleted) {
  FakePrintSpooler spooler;
  FakePrintSpooler::Printer p;
  p.jobs = {job(1), job(2)};
  p.undeletable = {1, 2};
  spooler.add_printer("XP-80C", p);
  SpoolerSupervisor sup(spooler);
  EXPECT_EQ(sup.purge_stuck_jobs(std::string("XP-80C")), 0);
  EXPECT_EQ(spooler.fallback_calls(), std::vector<std::string>{"XP-80C"});

  spooler.with("XP-80C", [](auto& q) { q.undeletable = {1}; });
  EXPECT_EQ(sup.purge_stuck_jobs(std::string("XP-80C")), 1);
  EXPECT_EQ(spooler.fallback_calls().size(), 1u) << "one deletion worked: no fallback";

  EXPECT_EQ(sup.purge_stuck_jobs(std::string("Missing")), 0);
  spooler.set_default(std::nullopt);
  EXPECT_EQ(sup.purge_stuck_jobs(std::string("")), 0) << "no default printer";
  spooler.set_available(false);
  EXPECT_EQ(sup.purge_stuck_jobs(std::string("XP-80C")), 0);
}

// Each test starts with job 7, printing, on the thermal printer. verify() uses a 3.5 s limit, that
// id and the ticket document name unless given others.
class VerifyJob : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePrintSpooler::Printer p;
    p.jobs = {job(7, jb::printing)};
    spooler_.add_printer("XP-80C", p);
  }
  ordered_json verify(double timeout = 3.5, std::uint32_t id = 7, std::string doc = "ZAV_Ticket_A001") {
    return SpoolerSupervisor(spooler_, clock_).wait_and_verify_job("XP-80C", doc, timeout, id);
  }
  // Reads of the queue so far.
  int reads() const { return reads_; }
  // Hooks every queue read: records the read count and the elapsed time of that look, then runs
  // the test's step, which may change the queue before the supervisor sees it.
  void script(std::function<void(FakePrintSpooler::Printer&, int)> step) {
    spooler_.on_jobs_read([this, step](FakePrintSpooler::Printer& p, int n) {
      reads_ = n;
      look_times_.push_back(clock_.elapsed_seconds());
      step(p, n);
    });
  }
  FakePrintSpooler spooler_;
  SteppingClock clock_;
  int reads_ = 0;
  std::vector<double> look_times_;
};

// Looks fall at 0.35 s and then every 0.3 s: 0.35, 0.65, 0.95 and 1.25. The queue is first emptied
// at the 1.25 s look, the first at or after 1.0 s, so success comes on the fourth read and no
// later look happens.
TEST_F(VerifyJob, SucceedsAtTheFirstLookAfterTheJobLeft) {
  script([this](auto& p, int) {
    if (clock_.elapsed_seconds() >= 1.0) p.jobs.clear();
  });
  auto r = verify();
  EXPECT_EQ(r.dump(), R"({"success":true,"status":"NORMAL"})");
  ASSERT_EQ(look_times_.size(), 4u);
  EXPECT_NEAR(look_times_[0], 0.35, 1e-9);
  EXPECT_NEAR(look_times_[3], 1.25, 1e-9);
}

// A queued job with another id and document does not count, so success comes at the first look at
// 0.35 s.
TEST_F(VerifyJob, OtherJobsDoNotKeepItWaiting) {
  spooler_.with("XP-80C", [](auto& p) { p.jobs = {job(3, 0, "", {}, "Other")}; });
  EXPECT_TRUE(verify()["success"]);
  EXPECT_NEAR(clock_.elapsed_seconds(), 0.35, 1e-9);
}

// The fault is added at the second look, at 0.65 s, and that look ends the wait: job 7 is deleted,
// and the result carries the status word and a message naming the printer. Unlike
// get_hardware_status, text mentioning both cover and jam reads as COVER_OPEN here.
TEST_F(VerifyJob, FaultSignsDeleteTheJob) {
  struct Case {
    std::uint32_t status;
    const char* text;
    const char* word;
    const char* error;
  };
  const Case cases[] = {
      {0, "cover open / paper jam", "COVER_OPEN",
       "Máy in nhiệt 'XP-80C' đang mở nắp! Vui lòng kiểm tra và đóng kín nắp máy in."},
      {jb::paperout, "", "PAPER_EMPTY", "Máy in nhiệt 'XP-80C' đã hết giấy in nhiệt! Vui lòng nạp thêm cuộn giấy mới."},
      {0, "Kẹt giấy", "PAPER_JAM", "Máy in nhiệt 'XP-80C' đang bị kẹt giấy! Vui lòng kiểm tra và gỡ giấy kẹt."},
      {jb::offline, "", "ERROR", "Máy in nhiệt 'XP-80C' đang ngoại tuyến (Offline) hoặc gặp lỗi phần cứng!"},
  };
  for (const auto& c : cases) {
    FakePrintSpooler spooler;
    FakePrintSpooler::Printer p;
    p.jobs = {job(7, jb::printing)};
    spooler.add_printer("XP-80C", p);
    // The fault shows at the second look.
    spooler.on_jobs_read([&](auto& q, int n) {
      if (n == 2) {
        q.jobs[0].status |= c.status;
        q.jobs[0].status_text = c.text;
      }
    });
    SteppingClock clock;
    auto r = SpoolerSupervisor(spooler, clock).wait_and_verify_job("XP-80C", "ZAV_Ticket_A001", 3.5, 7);
    EXPECT_FALSE(r["success"]);
    EXPECT_EQ(r["status"], c.word);
    EXPECT_EQ(r["error"], c.error);
    EXPECT_EQ(spooler.deleted_jobs(), std::vector<std::uint32_t>{7});
    EXPECT_NEAR(clock.elapsed_seconds(), 0.65, 1e-9);
  }
}

// blocked_devq makes get_hardware_status report ERROR, but the watcher keeps waiting and succeeds
// once the job is gone at the third read.
TEST_F(VerifyJob, BlockedQueueBitAloneIsNoFaultForTheWatcher) {
  spooler_.with("XP-80C", [](auto& p) { p.jobs[0].status = jb::blocked_devq; });
  script([this](auto& p, int n) {
    if (n == 3) p.jobs.clear();
  });
  EXPECT_TRUE(verify()["success"]);
}

TEST_F(VerifyJob, TimeLimitCancelsTheTicketAndReportsCoverOpen) {
  spooler_.with("XP-80C", [](auto& p) {
    p.jobs.push_back(job(8, 0, "", {}, "ZAV_Ticket_A001"));  // same name, other id: also cancelled
    p.jobs.push_back(job(9, 0, "", {}, "Other"));
  });
  auto r = verify();
  EXPECT_FALSE(r["success"]);
  EXPECT_EQ(r["status"], "COVER_OPEN");
  EXPECT_EQ(r["error"],
            "Máy in nhiệt 'XP-80C' không nhả giấy (nắp máy in đang mở hoặc hết giấy). Vui lòng kiểm tra và đóng nắp "
            "máy in!");
  EXPECT_EQ(spooler_.deleted_jobs(), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_LT(clock_.elapsed_seconds(), 3.5 + 0.3 + 1e-9);
}

// With no time to wait there are no polling reads: the single read is the final listing, which
// still cancels job 7.
TEST_F(VerifyJob, ZeroTimeoutGoesStraightToTheFinalListing) {
  script([](auto&, int) {});
  auto r = verify(0);
  EXPECT_EQ(r["status"], "COVER_OPEN");
  EXPECT_EQ(reads(), 1) << "only the final listing";
  EXPECT_EQ(spooler_.deleted_jobs(), std::vector<std::uint32_t>{7});
}

// With id 0 and an empty name no queued job is matched, so the time limit reports COVER_OPEN but
// deletes nothing.
TEST_F(VerifyJob, WithoutIdOrNameNothingIsCancelledAtTheEnd) {
  auto r = verify(1.0, 0, "");
  EXPECT_EQ(r["status"], "COVER_OPEN");
  EXPECT_TRUE(spooler_.deleted_jobs().empty());
}

// An unopenable printer, OFFLINE for get_hardware_status, does not fail verification.
TEST_F(VerifyJob, PrinterThatCannotBeOpenedCountsAsSuccess) {
  auto r = SpoolerSupervisor(spooler_, clock_).wait_and_verify_job("Missing", "doc", 3.5, 0);
  EXPECT_TRUE(r["success"]);
}

// A job that vanished because a purge deleted it must give ERROR, not the success a job leaving
// the queue gives, so the supervisor has to tell the two apart.
TEST_F(VerifyJob, JobDeletedByAPurgeIsNotCountedAsPrinted) {
  // The monitor's purge, on another thread in real life, runs between two looks.
  FakePrintSpooler spooler;
  FakePrintSpooler::Printer p;
  p.jobs = {job(42, jb::printing)};
  spooler.add_printer("XP-80C", p);
  SteppingClock clock;
  // Wraps the stepping clock. At the first sleep after 0.3 s has passed, that is after the first
  // look, it deletes job 42 through a separate supervisor before sleeping.
  struct PurgingClock : Clock {
    SteppingClock& inner;
    FakePrintSpooler& spooler;
    bool purged = false;
    PurgingClock(SteppingClock& c, FakePrintSpooler& s) : inner(c), spooler(s) {}
    time_point now() const override { return inner.now(); }
    wall_time wall_now() const override { return inner.wall_now(); }
    bool sleep_for(duration d, std::stop_token) override {
      // After the first look, the monitor's purge runs.
      if (inner.elapsed_seconds() > 0.3 && !purged) {
        purged = true;
        EXPECT_EQ(SpoolerSupervisor(spooler).purge_stuck_jobs(std::string("XP-80C")), 1);
      }
      return inner.sleep_for(d);
    }
  } purging(clock, spooler);
  auto r = SpoolerSupervisor(spooler, purging).wait_and_verify_job("XP-80C", "ZAV_Ticket_A001", 3.5, 42);
  EXPECT_FALSE(r["success"]);
  EXPECT_EQ(r["status"], "ERROR");
  EXPECT_TRUE(purging.purged);
}

// For an office printer the supervisor waits 0.5 s and reads the printer state once, mapping paper
// out to PAPER_EMPTY. A job 100 s old is not treated as stuck, and nothing is deleted either way.
TEST(VerifyOfficeJob, ReadsThePrinterStatusOnceAfterHalfASecond) {
  FakePrintSpooler spooler;
  FakePrintSpooler::Printer p;
  p.state.status = pb::paper_out;
  p.jobs = {job(1, jb::printing, "", seconds_before_start(100))};
  spooler.add_printer("Canon LBP2900", p);
  SteppingClock clock;
  SpoolerSupervisor sup(spooler, clock);
  auto r = sup.wait_and_verify_job("Canon LBP2900", "doc", 3.5, 1);
  EXPECT_EQ(r.dump(),
            R"x({"success":false,"status":"PAPER_EMPTY","error":"Máy in 'Canon LBP2900' gặp sự cố (PAPER_EMPTY)"})x");
  EXPECT_NEAR(clock.elapsed_seconds(), 0.5, 1e-9);
  spooler.with("Canon LBP2900", [](auto& q) { q.state.status = 0; });
  EXPECT_TRUE(sup.wait_and_verify_job("Canon LBP2900", "doc", 3.5, 1)["success"]) << "old job: no time limit for office";
  EXPECT_TRUE(spooler.deleted_jobs().empty());
}

// With no spooler and only the printer name given, verification succeeds.
TEST(VerifyJobWithoutSpooler, Succeeds) {
  FakePrintSpooler spooler;
  spooler.set_available(false);
  SteppingClock clock;
  EXPECT_TRUE(SpoolerSupervisor(spooler, clock).wait_and_verify_job("XP-80C")["success"]);
}

}  // namespace
}  // namespace zav
