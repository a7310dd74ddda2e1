/*
 * Takes files to be added as custom effects, checks them off the UI thread and records those that
 * pass in the settings. Add either refuses on the path alone or queues a job; Work runs the disk
 * and decoding checks; Finish, reached through context_, makes the record and sees to the answer.
 * mutex_ guards only jobs_ and stopping_, so pending_, worker_ and the settings list must stay on
 * the UI thread.
 */
#include "CustomFileAdder.h"

#include <QMetaObject>
#include <filesystem>

#include "audio/ZelSource.h"
#include "board/BoardContext.h"
#include "board/CMainDlg.h"
#include "effects/MoodCatalogue.h"
#include "platform/TextUtil.h"

CustomFileAdder::CustomFileAdder(BoardContext& app) : app_(app) {}

CustomFileAdder::~CustomFileAdder() {
    {
        // Set under the lock, so the worker cannot miss the stop between testing its condition and
        // going to sleep. Jobs still queued are dropped without an answer.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    // A save still being written tells this adder, which must outlive it.
    app_.settings.FlushSaves();
}

CustomFileAdder& CustomFileAdder::Of(BoardContext& app) {
    if (!app.customFiles) app.customFiles = std::make_shared<CustomFileAdder>(app);
    return *app.customFiles;
}

void CustomFileAdder::Add(std::u16string path, Done told) {
    ++pending_;
    // The count falls before the caller is told: with two files pending, the first callback
    // already reads 1 from Pending().
    Done done = [this, told = std::move(told)](const CustomFileOutcome& outcome) {
        --pending_;
        if (told) told(outcome);
    };
    // What the path alone says needs no thread.
    if (const CustomFileRefusal refusal = app_.settings.CheckNewCustomPath(path); refusal != CustomFileRefusal::None) {
        // This skips the worker's queue, so a refusal here can be answered before files asked for
        // earlier.
        QMetaObject::invokeMethod(
            &context_, [this, job = Job{std::move(path), std::move(done)}, refusal]() mutable {
                Finish(std::move(job), refusal, {});
            },
            Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(path), std::move(done)});
    }
    // Started by the first file that reaches the queue; it stays joinable until the destructor, so
    // there is never a second worker.
    if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
    wake_.notify_one();
}

void CustomFileAdder::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Released during the slow checks so that Add can queue more without blocking the UI
        // thread; wait needs it held again.
        lock.unlock();
        // A pipe, a device or a folder is refused from its stat: never opened, never waited on.
        CustomFileRefusal refusal = MoodSettings::CheckCustomFileOnDisk(job.path);
        std::string why;
        if (refusal == CustomFileRefusal::None)
            why = zel::WhyNotPlayable(std::filesystem::path(text::ToUtf8(job.path))).value_or(std::string());
        QMetaObject::invokeMethod(
            &context_, [this, job = std::move(job), refusal, why = std::move(why)]() mutable {
                Finish(std::move(job), refusal, std::move(why));
            },
            Qt::QueuedConnection);
        lock.lock();
    }
}

void CustomFileAdder::Finish(Job job, CustomFileRefusal refusal, std::string unplayable) {
    CustomFileOutcome outcome;
    outcome.path = std::move(job.path);
    outcome.unplayable = std::move(unplayable);
    // The list may have changed while the file was read (the same file asked twice).
    outcome.refusal = refusal != CustomFileRefusal::None ? refusal : app_.settings.CheckNewCustomPath(outcome.path);
    if (outcome.refusal == CustomFileRefusal::None && outcome.unplayable.empty()) {
        MoodRecord record;
        record.kind = kMoodCustom;
        record.SetSource(outcome.path);
        record.SetName(MoodSettings::NameForFile(outcome.path, MoodSettings::NameLimit(app_.language)));
        outcome.name = std::u16string(record.Name());
        // The next free place: with three effects listed, the base plus 3. Name and id must be set
        // before the call below, whose callback copies the outcome.
        outcome.moodId = kCustomMoodIdBase + static_cast<int32_t>(app_.settings.CustomEffects().size());
        // Answered once the settings file holds it; the file is synced off the UI thread.
        const bool added = app_.settings.AddCustomEffect(record, [this, outcome, done = job.done](bool) mutable {
            QMetaObject::invokeMethod(
                &context_, [outcome = std::move(outcome), done = std::move(done)] {
                    if (done) done(outcome);
                },
                Qt::QueuedConnection);
        });
        if (added) {
            if (CMainDlg* dlg = app_.mainDialog; dlg && !dlg->IsDestroyed()) dlg->Controller().CustomEffectsAdded();
            return;
        }
        // The id goes back to 0 because Added() judges by it alone.
        outcome.refusal = CustomFileRefusal::Unusable;
        outcome.name.clear();
        outcome.moodId = 0;
    }
    if (job.done) job.done(outcome);
}
