// The server tab's firewall warning: each run of a server asks once, on a
// worker thread, whether the system's firewall lets the printers reach this
// program; a blocked one shows a red "방화벽확인" whose click runs the
// elevated repair and then asks again.

#include "server_tab.h"

#include "tab_common.h"

#include "platform/paths.h"

#include <QLabel>
#include <QThread>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace orvalis {

// ---- firewall ----------------------------------------------------------------

void ServerTab::note_server_running() {
    // Makes repeated calls within one run harmless: the flag stays set until note_server_stopped
    // clears it. A repair calls start_firewall_job directly, so this guard does not hold back the
    // check that follows it.
    if (firewall_checked_) return;
    firewall_checked_ = true;
    start_firewall_job(false);
}

void ServerTab::note_server_stopped() {
    // With no check asked for and no warning up, there is nothing to forget, and the status label
    // is left untouched.
    if (!firewall_checked_ && !firewall_warning_) return;
    // A result still on its way belongs to the run that ended.
    ++firewall_run_;
    // Clearing this lets the next note_server_running ask again.
    firewall_checked_ = false;
    firewall_repairing_ = false;
    if (firewall_warning_) {
        firewall_warning_.reset();
        clear_status();
    }
}

// Starts one worker for either job: a plain query, or the repair followed by the query. It returns
// at once, and the answer reaches on_firewall_result through the thread's finished signal.
void ServerTab::start_firewall_job(bool repair) {
    struct Outcome {
        platform::FirewallCheck check{platform::FirewallVerdict::not_applicable, {}, false};
        std::optional<platform::ElevatedRun> repair;
    };
    // Shared by the worker's lambda and the finished handler, so it outlives whichever ends first.
    // The worker writes it before finished is emitted and the handler reads it afterwards, so it
    // needs no lock.
    auto outcome = std::make_shared<Outcome>();
    const FirewallQuery query = firewall_query;
    // An empty function marks a plain check; the worker tests it instead of a separate flag. Both
    // callables are copied here so that the worker never reads the tab's members.
    const FirewallRepair repairer = repair ? firewall_repair : FirewallRepair();
    // The consent prompt belongs to the window, when it is on the screen.
    std::uintptr_t parent = 0;
    // The window handle is taken here because widgets may only be used on the GUI thread; the
    // worker gets a plain number, 0 when there is no visible window.
    if (repairer && window()->isVisible()) parent = static_cast<std::uintptr_t>(window()->winId());
    const std::filesystem::path executable = platform::executable_path();
    QThread* worker = QThread::create([outcome, query, repairer, parent, executable] {
        try {
            // The repair must come first, so that the query sees the firewall as the repair left
            // it.
            if (repairer) outcome->repair = repairer(parent);
            if (query) outcome->check = query(executable);
        } catch (const std::exception& e) {
            // An empty repair result means the repairer itself threw. If it had returned and the
            // query threw, its real result is kept and only the check becomes unknown.
            if (repairer && !outcome->repair)
                outcome->repair = platform::ElevatedRun{platform::ElevatedRun::Status::failed, -1, e.what()};
            outcome->check = {platform::FirewallVerdict::unknown, e.what(), true};
        }
    });
    // The number is captured by value: a job started in run 3 still carries 3 after a stop has
    // moved the counter to 4, and its answer is then dropped.
    const int run = firewall_run_;
    // With the tab as context object, the handler runs on the tab's thread and is disconnected if
    // the tab is destroyed first.
    connect(worker, &QThread::finished, this,
            [this, run, outcome] { on_firewall_result(run, outcome->check, outcome->repair); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ServerTab::on_firewall_result(int run, const platform::FirewallCheck& check,
                                   const std::optional<platform::ElevatedRun>& repair) {
    using Status = platform::ElevatedRun::Status;
    const std::string& square = profile.square;
    // Logged before the run is compared, so a repair's outcome is recorded even when the server
    // has stopped meanwhile.
    if (repair) {
        switch (repair->status) {
            case Status::finished:
                if (repair->exit_code == 0)
                    log_->info("{} 방화벽 허용 규칙을 추가했습니다", square);
                else
                    log_->error("{} ❌ 방화벽 허용 규칙을 추가하지 못했습니다 (종료 코드 {})", square, repair->exit_code);
                break;
            case Status::declined:
                log_->warn("{} 방화벽 규칙 추가 취소: 관리자 권한 요청이 거부되었습니다", square);
                break;
            case Status::failed:
                log_->error("{} ❌ 방화벽 규칙 추가를 시작하지 못했습니다: {}", square, repair->error);
                break;
            case Status::not_applicable:
                break;
        }
    }
    // Only the run that asked shows the answer.
    if (run != firewall_run_ || !is_server_running()) {
        emit firewall_check_done();
        return;
    }
    // Must be cleared before show_firewall_warning below, or a still blocked firewall would keep
    // showing the blue progress text.
    if (repair) firewall_repairing_ = false;
    // Read before the switch, because the blocked case fills firewall_warning_.
    const bool was_shown = firewall_warning_.has_value();
    switch (check.verdict) {
        case platform::FirewallVerdict::blocked:
            log_->warn("{} ⚠️ Windows 방화벽이 이 프로그램으로 들어오는 연결을 막고 있습니다: {}", square, check.reason);
            firewall_warning_ = FirewallWarning{QString::fromStdString(check.reason), check.repairable};
            show_firewall_warning();
            break;
        case platform::FirewallVerdict::allowed:
            // A first check that finds nothing wrong stays silent; only a warning or a repair
            // makes good news worth logging.
            if (was_shown || repair)
                log_->info("{} ✅ Windows 방화벽이 이 프로그램으로 들어오는 연결을 허용합니다", square);
            break;
        case platform::FirewallVerdict::unknown:
            // No warning on a guess.
            log_->info("{} 방화벽 상태를 확인하지 못했습니다: {}", square, check.reason);
            break;
        case platform::FirewallVerdict::not_applicable:
            break;
    }
    if (check.verdict != platform::FirewallVerdict::blocked && was_shown) {
        firewall_warning_.reset();
        show_status(QStringLiteral("확인됨"), kGreen);
    }
    emit firewall_check_done();
}

// Needs firewall_warning_ to be set, since it is dereferenced unchecked. firewall_repairing_ picks
// between the progress text and the warning.
void ServerTab::show_firewall_warning() {
    const FirewallWarning& warning = *firewall_warning_;
    QString tip;
    QString name;
    if (firewall_repairing_) {
        show_status(QStringLiteral("방화벽설정중"), kBlue);
        tip = QStringLiteral("관리자 권한 확인 창에서 허용하면 이 프로그램의 방화벽 허용 규칙을 추가합니다.");
        name = QStringLiteral("방화벽설정중: 방화벽 허용 규칙을 추가하고 있습니다");
    } else {
        show_status(QStringLiteral("방화벽확인"), kRed);
        const QString fix =
            warning.repairable
                ? QStringLiteral("여기를 누르면 관리자 권한으로 이 프로그램의 방화벽 허용 규칙을 추가합니다"
                                 " (사용자 계정 컨트롤 확인 창이 열립니다).")
                : QStringLiteral("이 설정은 프로그램의 허용 규칙으로 풀리지 않습니다."
                                 " Windows 보안의 방화벽 설정을 바꾸거나 PC 관리자에게 문의하세요.");
        tip = warning.reason + QStringLiteral("\n\n") + fix;
        name = QStringLiteral("방화벽확인: Windows 방화벽이 들어오는 연결을 막고 있습니다");
        if (warning.repairable) {
            portStatusLabel->setCursor(Qt::PointingHandCursor);
            portStatusLabel->setFocusPolicy(Qt::StrongFocus);
        }
    }
    portStatusLabel->setToolTip(tip);
    portStatusLabel->setAccessibleName(name);
    portStatusLabel->setAccessibleDescription(tip);
    portStatusLabel->show();
}

void ServerTab::repair_firewall() {
    // The last condition stops a second click from starting another repair while one is under way.
    if (!firewall_warning_ || !firewall_warning_->repairable || firewall_repairing_) return;
    log_->info("{} 방화벽 허용 규칙 추가 요청: 관리자 권한 확인 창을 엽니다", profile.square);
    // Set before the label is redrawn, so that it shows the progress text while the worker runs.
    firewall_repairing_ = true;
    show_firewall_warning();
    start_firewall_job(true);
}

}  // namespace orvalis
