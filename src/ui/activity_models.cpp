/*
 * Turns journal entries and device summaries into the cell texts of two flat tables.
 * TextTableModel answers Qt's role queries out of text() and problem(), which EventsModel and
 * DevicesModel supply from rows they format as the data comes. add() and update() wrap insertions
 * and removals in Qt's begin and end calls and report changed rows with dataChanged, so attached
 * views and their selections stay in step with rows_.
 */
#include "ui/activity_models.h"

#include "activity/event_text.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace orvalis {

namespace {

using activity::DeviceSummary;
using activity::JournalEntry;
using activity::ServerEvent;

// The colour of a problem's text: dark enough to read on white.
const QColor kProblemColor(0xb0, 0x00, 0x20);

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The result is 19 characters wide: date, space, time. DevicesModel::make_row() cuts it at
// position 11 to get the time alone, so another format here needs another cut there.
QString event_time_text(const ServerEvent& event) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(event.time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A selection can come in any order, so the numbers are sorted first: {4, 1, 4} becomes rows 1 and
// 4, copied from top to bottom. The last line gets no line break, and no rows give an empty
// string.
QString rows_as_text(const QAbstractItemModel& model, std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList lines;
    for (const int row : rows) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.data(model.index(row, column), Qt::DisplayRole).toString();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- Both tables ----------------------------------------------------------

TextTableModel::TextTableModel(Columns columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

// Qt asks for the children of a cell by passing it as the parent; a table's cells have none, so a
// valid parent gets 0.
int TextTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows(); }

int TextTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.headers.size());
}

QVariant TextTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows() || index.column() >= columnCount()) return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return text(row, column);
    case Qt::ToolTipRole:
        // The whole text, also where the column is too narrow for it.
        return columns_.long_texts.contains(column) ? QVariant(text(row, column)) : QVariant();
    case Qt::ForegroundRole:
        return problem(row, column) ? QVariant(QBrush(kProblemColor)) : QVariant();
    case Qt::TextAlignmentRole:
        return columns_.numbers.contains(column) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    return columns_.headers[section];
}

// ---- Events ---------------------------------------------------------------

EventsModel::EventsModel(std::size_t max_rows, QObject* parent)
    : TextTableModel({{QStringLiteral("시각"), QStringLiteral("장치 주소"), QStringLiteral("서버"), QStringLiteral("내용")},
                      {sentence_column},
                      {}},
                     parent),
      max_rows_(max_rows) {}

void EventsModel::add(const std::vector<JournalEntry>& entries) {
    std::vector<Row> fresh;
    for (const JournalEntry& entry : entries) {
        // last_seq() stays the same through this loop, since rows_ changes only further down, so
        // overlapping batches are filtered against the rows shown before the call.
        if (entry.seq <= last_seq()) continue;  // already shown
        Row row;
        row.seq = entry.seq;
        row.texts[time_column] = event_time_text(entry.event);
        row.texts[address_column] = q(entry.event.peer);
        row.texts[server_column] = QString::fromLatin1(activity::server_display_name(entry.event.server));
        row.texts[sentence_column] = q(activity::describe(entry.event));
        row.problem = entry.event.is_problem();
        fresh.push_back(std::move(row));
    }
    // More than fit: only the newest come in at all.
    if (fresh.size() > max_rows_) fresh.erase(fresh.begin(), fresh.end() - static_cast<std::ptrdiff_t>(max_rows_));
    if (fresh.empty()) return;

    // The subtraction can't wrap, as fresh was cut to max_rows_ above. With a limit of 5, 4 old
    // rows and 3 fresh ones, keep is min(4, 2) = 2: rows 2 and 3 go, then three come in on top,
    // which makes 5.
    const std::size_t keep = std::min(rows_.size(), max_rows_ - fresh.size());
    if (keep < rows_.size()) {
        beginRemoveRows({}, static_cast<int>(keep), static_cast<int>(rows_.size()) - 1);
        rows_.resize(keep);
        endRemoveRows();
    }
    beginInsertRows({}, 0, static_cast<int>(fresh.size()) - 1);
    // Pushing seq 7, 8, 9 in that order leaves 9 at the front, where last_seq() reads it to decide
    // what the next call skips.
    for (Row& row : fresh) rows_.push_front(std::move(row));  // the newest ends up first
    endInsertRows();
}

const QString& EventsModel::text(int row, int column) const {
    return rows_[static_cast<std::size_t>(row)].texts[column];
}

bool EventsModel::problem(int row, int column) const {
    return column == sentence_column && rows_[static_cast<std::size_t>(row)].problem;
}

// ---- Devices --------------------------------------------------------------

DevicesModel::DevicesModel(QObject* parent)
    : TextTableModel({{QStringLiteral("장치 주소"), QStringLiteral("마지막 시각"), QStringLiteral("마지막 기록"),
                       QStringLiteral("받은 파일"), QStringLiteral("받은 용량"), QStringLiteral("마지막 오류")},
                      {last_event_column, last_problem_column},
                      {files_column, bytes_column}},
                     parent) {}

DevicesModel::Row DevicesModel::make_row(const DeviceSummary& device) {
    Row row;
    row.address = q(device.address);
    row.last_seq = device.last_seq;
    row.texts[address_column] = row.address;
    row.texts[last_time_column] = event_time_text(device.last_event);
    row.texts[last_event_column] = q(activity::describe(device.last_event));
    row.texts[files_column] = QString::number(device.files);
    row.texts[bytes_column] = q(activity::format_bytes(device.bytes));
    // mid(11) keeps the time of day: "2026-03-02 14:05:09" gives "14:05:09". Without a problem the
    // cell's text stays empty.
    if (device.last_problem)
        row.texts[last_problem_column] =
            event_time_text(*device.last_problem).mid(11) + QLatin1Char(' ') + q(activity::describe(*device.last_problem));
    return row;
}

// With rows A, B, C and summaries A, C, D, B is removed, A and C are matched where they stand, and
// D is inserted as row 2. No row is ever moved, so devices that stay must keep their relative
// order from call to call.
void DevicesModel::update(const std::vector<DeviceSummary>& devices) {
    // Rows of devices the journal no longer keeps go first; what stays is
    // then in the journal's order, so one walk puts the rest in place.
    std::unordered_set<std::string> present;
    for (const auto& d : devices) present.insert(d.address);
    // Backwards, so that erasing row i leaves the indices still to visit unchanged.
    for (int i = static_cast<int>(rows_.size()) - 1; i >= 0; --i) {
        if (present.count(rows_[static_cast<std::size_t>(i)].address.toStdString())) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const int r = static_cast<int>(i);
        if (i < rows_.size() && rows_[i].address == q(devices[i].address)) {
            // An equal last_seq is taken as nothing new from this device, which saves making its
            // texts again and a repaint.
            if (rows_[i].last_seq == devices[i].last_seq) continue;
            rows_[i] = make_row(devices[i]);
            emit dataChanged(index(r, 0), index(r, column_count - 1));
            continue;
        }
        beginInsertRows({}, r, r);
        rows_.insert(rows_.begin() + r, make_row(devices[i]));
        endInsertRows();
    }
}

const QString& DevicesModel::text(int row, int column) const {
    return rows_[static_cast<std::size_t>(row)].texts[column];
}

// The column is red as a whole, because a device without a problem has an empty cell there.
bool DevicesModel::problem(int, int column) const { return column == last_problem_column; }

}  // namespace orvalis
