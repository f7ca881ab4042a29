#pragma once

// The two tables of the activity window as Qt models: the events, newest
// first, and one row per device. Each row's texts are made once, when the
// row comes, so that painting and screen readers read plain strings. GUI
// thread only.

#include "activity/event_journal.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace orvalis {

// "2026-03-02 14:05:09" in local time, as the log lines write it.
QString event_time_text(const activity::ServerEvent& event);

// The rows' texts as the user copies them: one line per row, the columns
// separated by tabs.
QString rows_as_text(const QAbstractItemModel& model, std::vector<int> rows);

// What both tables share: fixed column headers, cells of ready texts (also
// what screen readers read), the whole text as the tooltip of the columns
// that may be too narrow for it, and problems in red.
class TextTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
    struct Columns {
        QStringList headers;
        // Whose cells carry their text as a tooltip.
        QList<int> long_texts;
        // Which hold numbers (right-aligned).
        QList<int> numbers;
    };
    TextTableModel(Columns columns, QObject* parent);

    virtual int rows() const = 0;
    virtual const QString& text(int row, int column) const = 0;
    // The cell tells of a problem.
    virtual bool problem(int row, int column) const = 0;

private:
    const Columns columns_;
};

class EventsModel : public TextTableModel {
    Q_OBJECT

public:
    enum Column { time_column, address_column, server_column, sentence_column, column_count };

    explicit EventsModel(std::size_t max_rows, QObject* parent = nullptr);

    // Puts the entries (oldest first, as the journal gives them) on top;
    // beyond max_rows the oldest rows go.
    void add(const std::vector<activity::JournalEntry>& entries);
    // The seq of the newest row; 0 while there is none.
    std::uint64_t last_seq() const { return rows_.empty() ? 0 : rows_.front().seq; }

private:
    int rows() const override { return static_cast<int>(rows_.size()); }
    const QString& text(int row, int column) const override;
    bool problem(int row, int column) const override;

    struct Row {
        std::uint64_t seq = 0;
        QString texts[column_count];
        bool problem = false;
    };
    const std::size_t max_rows_;
    std::deque<Row> rows_;  // newest first
};

class DevicesModel : public TextTableModel {
    Q_OBJECT

public:
    enum Column {
        address_column,
        last_time_column,
        last_event_column,
        files_column,
        bytes_column,
        last_problem_column,
        column_count
    };

    explicit DevicesModel(QObject* parent = nullptr);

    // The journal's summaries, in its order: rows are updated in place, so
    // a selection stays on its device.
    void update(const std::vector<activity::DeviceSummary>& devices);

private:
    int rows() const override { return static_cast<int>(rows_.size()); }
    const QString& text(int row, int column) const override;
    bool problem(int row, int column) const override;

    struct Row {
        QString address;
        std::uint64_t last_seq = 0;
        QString texts[column_count];
    };
    static Row make_row(const activity::DeviceSummary& device);
    std::vector<Row> rows_;
};

}  // namespace orvalis
