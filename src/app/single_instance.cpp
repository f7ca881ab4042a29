#include "single_instance.h"

#include "platform/single_instance_key.h"
#include "utils/logger.h"

#include <QMessageBox>
#include <QSharedMemory>
#include <QString>

#include <memory>

namespace orvalis {
namespace {

// The process-wide guard handle, alive from a successful check until quit.
std::unique_ptr<QSharedMemory>& guard() {
    static std::unique_ptr<QSharedMemory> handle;
    return handle;
}

}  // namespace

bool check_single_instance(bool startup_mode) {
    Logger log;
    try {
        log = get_logger("main");
    } catch (...) {
    }
    auto info = [&](const std::string& s) {
        if (log) log->info("{}", s);
    };
    auto warn = [&](const std::string& s) {
        if (log) log->warn("{}", s);
    };

    info("🔍 단일 인스턴스 체크 시작");
    info(std::string("현재 모드: ") + (startup_mode ? "자동실행" : "수동실행"));

    // A segment left behind by a crashed owner outlives it here (System V):
    // attaching and detaching a segment nobody else holds removes it, while
    // a live instance keeps its own attachment.
    const QString key = QString::fromStdString(platform::single_instance_native_key(kSingleInstanceKey));
    try {
        QSharedMemory stale;
        stale.setNativeKey(key);
        if (stale.attach()) {
            stale.detach();
            info("이전 인스턴스의 남은 공유 메모리 정리함");
        }
    } catch (const std::exception& e) {
        info(std::string("공유 메모리 정리 중 예외 (정상): ") + e.what());
    }

    auto handle = std::make_unique<QSharedMemory>();
    handle->setNativeKey(key);
    if (!handle->create(1)) {
        warn("❌ 다른 Orvalis Scan Utility 인스턴스가 이미 실행 중임을 감지");
        info("공유 메모리 키로 중복 실행 확인됨");
        if (!startup_mode) {
            info("일반 모드이므로 사용자에게 중복 실행 알림 표시");
            QMessageBox::warning(nullptr, QStringLiteral("실행 중"),
                                 QStringLiteral("Orvalis Scan Utility가 이미 실행 중입니다.\n"
                                                "시스템 트레이에서 찾을 수 있습니다."));
        } else {
            info("자동실행 모드이므로 메시지 박스 표시하지 않음");
        }
        return false;
    }
    info("✅ 단일 인스턴스 체크 통과 - 새로운 인스턴스 실행 허용");
    info("공유 메모리 생성 성공");
    guard() = std::move(handle);
    return true;
}

void cleanup_shared_memory() {
    auto& handle = guard();
    if (handle) {
        if (handle->isAttached()) handle->detach();
        handle.reset();
    }
    console_print("Shared memory cleaned up");
}

}  // namespace orvalis
