/*
 * Starts, stops and sets the volume of one effect at a time, either directly in the call or
 * through a job queue served by a worker thread. Both ways go through Start, which picks the
 * embedded sound or the file, and end in Finish, which sets the playback clock, reports a failure
 * and calls the caller's callback. While the worker exists it is the one that touches the player
 * for queued requests, and its outcomes return through the poster. A serial number raised by each
 * play or stop keeps a late outcome from overwriting the state of a newer request.
 */
#include "EffectPlayer.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "audio/ZelAudio.h"
#include "platform/DiagLog.h"
#include "platform/TextUtil.h"
#include "platform/Tick.h"

namespace {

constexpr char16_t kCaption[] = u"提示";
constexpr char16_t kNoResource[] = u"播放失败，未找到资源！";
constexpr char16_t kBadDevice[] = u"播放失败，请确认播放设备有效！";
constexpr char16_t kFileLost[] = u"播放的文件已经丢失";
constexpr char16_t kBadDeviceOrFile[] = u"播放失败，请确认播放设备和播放的文件有效！";

// Off the UI thread a start may wait this long for a busy sound server; one that is gone
// still fails at once.
constexpr uint32_t kAsidePatienceMs = EffectPlayer::kLatePatienceMs;

// An empty message makes the failure silent: Finish calls the reporter only when there is text to
// show.
PlayOutcome Failed(std::u16string_view message) {
    PlayOutcome outcome;
    outcome.kind = PlayOutcome::Failed;
    outcome.message = message;
    return outcome;
}

}  // namespace

// The queue and thread that exist only while requests run aside. The worker holds a reference to
// this object, so it must be joined before the object is destroyed.
struct EffectPlayer::Aside {
    struct Job {
        enum Kind { Play, Stop, Volume };
        Kind kind = Play;
        MoodRecord record;
        // The value serial_ had when the play was asked for; Finish compares the two to tell
        // whether the outcome is still wanted.
        uint64_t serial = 0;
        PlayDone done;
        int32_t volume = 0;
    };

    UiPoster post;
    // Outcomes posted to the UI thread find the player through this; gone with the thread.
    std::shared_ptr<EffectPlayer*> self;
    // Guards jobs and quit. The worker lets go of it while it carries out a job, so queueing never
    // waits for a file or the sound server.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool quit = false;
    std::thread thread;

    // Mutex held. A play or stop not yet begun is replaced by the request coming now: only
    // the latest click counts.
    void DropPlaysAndStops() {
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (it->kind == Job::Volume) {
                ++it;
                continue;
            }
            // The callback is moved out before the job is erased, and it is posted rather than
            // called because the mutex is held here. It does not go through self, so it is not
            // tied to the player's lifetime.
            if (it->done) post([done = std::move(it->done)] { done({PlayOutcome::Replaced, 0, 0, {}}); });
            it = jobs.erase(it);
        }
    }
};

EffectPlayer::EffectPlayer() = default;

EffectPlayer::~EffectPlayer() {
    // The worker uses player_, so it has to be joined before the player is released.
    RunRequestsHere();
    if (player_) player_->Release();
}

void EffectPlayer::Report(std::u16string_view text) const {
    if (reporter_) {
        reporter_(text, kCaption);
    } else {
        DIAG_ERROR("%s", text::ToUtf8(text).c_str());
    }
}

void EffectPlayer::SetVolume(int32_t percent) {
    // volume_ belongs to the caller's thread and playerVolume_ to whichever thread drives the
    // player. With a worker, the new level reaches playerVolume_ only when its job runs.
    volume_ = percent;
    if (aside_) {
        std::lock_guard lock(aside_->mutex);
        // Only the latest level matters.
        std::erase_if(aside_->jobs, [](const Aside::Job& j) { return j.kind == Aside::Job::Volume; });
        Aside::Job job;
        job.kind = Aside::Job::Volume;
        job.volume = percent;
        aside_->jobs.push_back(std::move(job));
        aside_->wake.notify_one();
        return;
    }
    playerVolume_ = percent;
    if (player_) player_->SetPlayerVolume(percent, percent);
}

bool EffectPlayer::EnsurePlayer() {
    if (player_) return true;
    player_ = CreateZelAudio();
    if (!player_) return false;
    // Uses playerVolume_, not volume_, because this may run on the worker. A level set before the
    // player existed is applied here.
    player_->SetPlayerVolume(playerVolume_, playerVolume_);
    player_->SetPatience(aside_ ? kAsidePatienceMs : patienceMs_);
    return true;
}

void EffectPlayer::SetPatience(uint32_t ms) {
    patienceMs_ = ms;
    // While requests run aside the value is only remembered; RunRequestsHere applies it once the
    // worker has gone.
    if (player_ && !aside_) player_->SetPatience(ms);
}

std::optional<std::span<const uint8_t>> EffectPlayer::FindEffectWave(std::u16string_view resourceId) const {
    // A missing table, an empty id, an unknown id and an entry without bytes all give nullopt, so
    // a returned span has at least one byte.
    if (!module_ || resourceId.empty()) return std::nullopt;
    auto data = module_(resourceId);
    if (!data || data->empty()) return std::nullopt;
    return data;
}

PlayOutcome EffectPlayer::StartResource(std::u16string_view resourceId) {
    // No sound table at all is a build fault, not the user's; an empty id is just not found.
    if (!module_) return Failed({});
    if (!EnsurePlayer()) return Failed({});
    const auto data = FindEffectWave(resourceId);
    if (!data) return Failed(kNoResource);
    ApplyOutputDevices();
    // The gain stays with the player between plays, so it is set back to 1 here; otherwise a
    // built-in effect could keep the gain of the custom file before it.
    player_->SetSourceGain(1.0);
    if (player_->OpenMemory(1, 0, data->data(), data->size(), kZelStreamWave)) {
        ZelStreamInfo info;
        player_->QueryInfo(info);
        // The length is read before playing, and the start tick is taken only after Play succeeds,
        // so the clock does not count time spent opening the device.
        if (player_->Play()) return {PlayOutcome::Started, info.totalMs, platform::TickCount(), {}};
    }
    return Failed(kBadDevice);
}

PlayOutcome EffectPlayer::StartFile(std::u16string_view path) {
    if (!EnsurePlayer()) return Failed({});
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that cannot be looked
    // up is reported as lost, just like an empty one.
    if (path.empty() || !std::filesystem::exists(std::filesystem::path(text::ToUtf8(path)), ec)) return Failed(kFileLost);
    ApplyOutputDevices();
    player_->SetSourceGain(fileGain_ ? fileGain_(path) : 1.0);
    if (player_->OpenFile(path, kZelStreamAutodetect)) {
        ZelStreamInfo info;
        player_->QueryInfo(info);
        if (player_->Play()) return {PlayOutcome::Started, info.totalMs, platform::TickCount(), {}};
    }
    return Failed(kBadDeviceOrFile);
}

void EffectPlayer::SetOutputDevices(std::string primary, std::string mirror) {
    std::lock_guard lock(outputMutex_);
    outputDevice_ = std::move(primary);
    mirrorDevice_ = std::move(mirror);
}

// Needs an existing player. The names are copied under the lock and passed on after it is
// released, so a thread changing the routing never waits for the player.
void EffectPlayer::ApplyOutputDevices() {
    std::string primary, mirror;
    {
        std::lock_guard lock(outputMutex_);
        primary = outputDevice_;
        mirror = mirrorDevice_;
    }
    player_->SetOutputDevices(primary, mirror);
}

PlayOutcome EffectPlayer::Start(const MoodRecord& record) {
    if (record.kind != kMoodBuiltIn) return StartFile(record.Source());
    return StartResource(record.Source());
}

// UI thread: the clock follows the latest request only; a failure is shown unless a later
// request already replaced it.
void EffectPlayer::Finish(const PlayOutcome& outcome, uint64_t serial, const PlayDone& done) {
    // For example, if play 5 is still starting when a stop raises serial_ to 6, the outcome of 5
    // neither starts the clock nor shows a message, but its callback still runs.
    const bool latest = serial == serial_;
    if (latest && outcome.kind == PlayOutcome::Started) {
        playLengthMs = outcome.lengthMs;
        playStartTick = outcome.startTick;
    }
    if (latest && outcome.kind == PlayOutcome::Failed && !outcome.message.empty()) Report(outcome.message);
    if (done) done(outcome);
}

bool EffectPlayer::PlayResource(std::u16string_view resourceId) {
    const PlayOutcome outcome = StartResource(resourceId);
    // Passing the current serial makes this outcome the latest by definition, so it always updates
    // the clock or reports.
    Finish(outcome, serial_, {});
    return outcome.kind == PlayOutcome::Started;
}

bool EffectPlayer::PlayFile(std::u16string_view path) {
    const PlayOutcome outcome = StartFile(path);
    Finish(outcome, serial_, {});
    return outcome.kind == PlayOutcome::Started;
}

bool EffectPlayer::PlayEffect(const MoodRecord& record, PlayDone done) {
    // Raised before anything starts, so from this moment the outcomes of earlier plays count as
    // outdated.
    const uint64_t serial = ++serial_;
    if (!aside_) {
        const PlayOutcome outcome = Start(record);
        Finish(outcome, serial, done);
        return outcome.kind == PlayOutcome::Started;
    }
    std::lock_guard lock(aside_->mutex);
    aside_->DropPlaysAndStops();
    Aside::Job job;
    job.kind = Aside::Job::Play;
    job.record = record;
    job.serial = serial;
    job.done = std::move(done);
    aside_->jobs.push_back(std::move(job));
    aside_->wake.notify_one();
    // Means only that the play was queued; whether it started is told later through the callback.
    return true;
}

void EffectPlayer::StopPlayback() {
    if (aside_) {
        // The clock is cleared at once, without waiting for the worker, and the new serial keeps a
        // play already being started from setting it again.
        ++serial_;
        playLengthMs = 0;
        playStartTick = 0;
        std::lock_guard lock(aside_->mutex);
        aside_->DropPlaysAndStops();
        Aside::Job job;
        job.kind = Aside::Job::Stop;
        aside_->jobs.push_back(std::move(job));
        aside_->wake.notify_one();
        return;
    }
    if (!player_) return;
    ++serial_;
    player_->Stop();
    player_->Close();
    playLengthMs = 0;
    playStartTick = 0;
}

void EffectPlayer::RunRequestsAside(UiPoster post) {
    // Ends an earlier worker first, so there is never more than one. With an empty poster the
    // calls then stay direct.
    RunRequestsHere();
    if (!post) return;
    aside_ = std::make_unique<Aside>();
    aside_->post = std::move(post);
    aside_->self = std::make_shared<EffectPlayer*>(this);
    // Done before the thread starts, because afterwards the player is the worker's to use.
    if (player_) player_->SetPatience(kAsidePatienceMs);
    Aside& aside = *aside_;
    aside_->thread = std::thread([this, &aside] {
        // Posted outcomes carry only this weak pointer, so they do not keep the shared one alive
        // after the worker's object is gone.
        std::weak_ptr<EffectPlayer*> self = aside.self;
        std::unique_lock lock(aside.mutex);
        for (;;) {
            aside.wake.wait(lock, [&] { return aside.quit || !aside.jobs.empty(); });
            // Quit alone does not end the loop: jobs still queued are carried out first, including
            // a final stop or volume change.
            if (aside.jobs.empty()) return;  // quit once everything asked was done
            // Once taken off the queue a job can no longer be replaced; from here only its serial
            // tells that a newer request has come.
            Aside::Job job = std::move(aside.jobs.front());
            aside.jobs.pop_front();
            lock.unlock();
            switch (job.kind) {
            case Aside::Job::Volume:
                playerVolume_ = job.volume;
                if (player_) player_->SetPlayerVolume(job.volume, job.volume);
                break;
            case Aside::Job::Stop:
                if (player_) {
                    player_->Stop();
                    player_->Close();
                }
                break;
            case Aside::Job::Play: {
                PlayOutcome outcome = Start(job.record);
                aside.post([self, outcome = std::move(outcome), serial = job.serial, done = std::move(job.done)] {
                    // Runs on the UI thread. If the requests have gone back to direct calls in the
                    // meantime, the lock fails and neither Finish nor the callback runs.
                    if (const auto owner = self.lock()) (*owner)->Finish(outcome, serial, done);
                });
                break;
            }
            }
            lock.lock();
        }
    });
}

void EffectPlayer::RunRequestsHere() {
    if (!aside_) return;
    {
        std::lock_guard lock(aside_->mutex);
        aside_->quit = true;
        aside_->wake.notify_one();
    }
    // Blocks until the queue is empty, so it can last as long as a slow start in progress. After
    // it, player_ and playerVolume_ can be used here without a lock.
    aside_->thread.join();
    aside_.reset();  // outcomes still on their way to the UI thread find no player
    // Brings the player's level and patience back in line with what was asked for on this thread.
    playerVolume_ = volume_;
    if (player_) {
        player_->SetPlayerVolume(volume_, volume_);
        player_->SetPatience(patienceMs_);
    }
}
