/*
 * Formats collected medians as Markdown tables on standard output. A time is read from the
 * collector by case name and thread count, scaled where needed to one operation or one reader, and
 * turned into text by Nanoseconds; rates go through Rate. A negative number marks a case without a
 * figure: the scaling steps pass it through untouched and the formatting makes it an empty cell,
 * so rows keep their columns after a filtered run.
 */
#include "Table.hpp"

#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include "Medians.hpp"
#include "Rows.hpp"
#include "SlotCases.hpp"
#include "Threads.hpp"
#include "Verdict.hpp"

namespace bench {

namespace {

/// `figure`, of one iteration of `row`'s case, as the figure of one of its
/// operations.
Figure perOperation(Figure figure, const Row& row) {
  if (figure.median < 0) {
    return figure;
  }
  const auto operations = static_cast<double>(row.operations);
  // Median and spread are divided alike, to stay in one unit: 940 ±20 over 100 operations becomes
  // 9.4 ±0.2.
  return {figure.median / operations, figure.spread / operations};
}

}  // namespace

Figure FigureOf(const MedianCollector& medians, const std::string& name, int threads) {
  return {medians.Of(name, threads), medians.SpreadOf(name, threads)};
}

std::string Nanoseconds(Figure figure) {
  if (figure.median < 0) {
    return "";
  }
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << figure.median << " ns";
  // The stream still has one fixed decimal here, so 9.44 and 0.21 come out as "9.4 ns ±0.2". A
  // zero spread is left off instead of printing as ±0.0.
  if (figure.spread > 0) {
    out << " ±" << figure.spread;
  }
  return out.str();
}

Figure PerReader(const MedianCollector& medians, const std::string& name, int readers) {
  const Figure figure = FigureOf(medians, name, readers);
  // With 8 readers, 2.5 ±0.1 becomes 20.0 ±0.8.
  return figure.median < 0 ? figure : Figure{figure.median * readers, figure.spread * readers};
}

void PrintTable(const MedianCollector& medians) {
  // The headings are fixed text, so they hold only while threadCounts is 1, 2, 4, 8 in that order.
  std::cout << "| case | 1 thread | 2 threads | 4 threads | 8 threads |\n"
               "|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    std::cout << "| " << row.label;
    for (const int threads : threadCounts) {
      // An uncontended row still gets its separators beyond one thread, with nothing between them.
      std::cout << " | "
                << (threads == 1 || row.contended
                        ? Nanoseconds(perOperation(FigureOf(medians, row.name, threads), row))
                        : "");
    }
    std::cout << " |\n";
  }
}

namespace {

/// Whether any case of `kind` ran.
bool Ran(const MedianCollector& medians, const SlotKind& kind) {
  for (const SlotPace& pace : slotPaces) {
    for (const int threads : threadCounts) {
      if (medians.Of(SlotName(kind, pace), threads) >= 0) {
        return true;
      }
    }
  }
  return false;
}

/// "0.98 ±0.01", a rate, or nothing where it was not reported.
std::string Rate(double rate, double spread) {
  if (rate < 0) {
    return "";
  }
  std::ostringstream out;
  // Two decimals, where times have one, keep 0.98 apart from 1.00.
  out << std::fixed << std::setprecision(2) << rate;
  if (spread > 0) {
    out << " ±" << spread;
  }
  return out.str();
}

}  // namespace

void PrintSlotTable(const MedianCollector& medians) {
  std::cout << "\n| case, per reader | 1 reader | 2 readers | 4 readers | 8 readers |\n"
               "|---|---|---|---|---|\n"
            << "| floor: `AddRef` + `Release` on the slot's component";
  for (const int threads : threadCounts) {
    std::cout << " | " << Nanoseconds(PerReader(medians, slotFloor, threads));
  }
  std::cout << " |\n";
  for (const SlotKind& kind : slotKinds) {
    if (!Ran(medians, kind)) {
      continue;
    }
    for (const SlotPace& pace : slotPaces) {
      if (pace.pace == Pace::tightLoop && !kind.tight) {
        continue;
      }
      std::cout << "| " << kind.label << pace.label;
      for (const int threads : threadCounts) {
        std::cout << " | " << Nanoseconds(PerReader(medians, SlotName(kind, pace), threads));
      }
      std::cout << " |\n";
    }
  }

  std::cout << "\n| the writer's swaps per µs, a writer every µs | beside 1 reader | 2 readers | "
               "4 readers | 8 readers |\n|---|---|---|---|---|\n";
  for (const SlotKind& kind : slotKinds) {
    if (!Ran(medians, kind)) {
      continue;
    }
    std::cout << "| beside " << kind.label;
    // The swap counter is read from the second pace's cases, so the order of slotPaces decides
    // what this table shows.
    const std::string name = SlotName(kind, slotPaces[1]);
    for (const int threads : threadCounts) {
      std::cout << " | "
                << Rate(medians.CounterOf(name, threads, writerRate),
                        medians.CounterSpreadOf(name, threads, writerRate));
    }
    std::cout << " |\n";
  }

  std::cout << "\n| writer, per swap | beside 1 reader | beside 7 readers |\n|---|---|---|\n";
  for (const SlotKind& kind : slotKinds) {
    // The null test comes first, so no writer's name is looked up for a kind without a label, and
    // no null pointer reaches the stream. The first reader count stands for the whole row.
    if (kind.writeLabel == nullptr || medians.Of(WriterName(kind, writerReaders[0])) < 0) {
      continue;
    }
    std::cout << "| " << kind.writeLabel;
    for (const int readers : writerReaders) {
      std::cout << " | " << Nanoseconds(FigureOf(medians, WriterName(kind, readers)));
    }
    std::cout << " |\n";
  }

  // These rows are printed even when their cases did not run, with empty cells. The figures are
  // for one thread, FigureOf's default, so none is scaled per reader.
  std::cout << "\n| after a crowd, one thread | none before | " << crowd
            << " readers inside at once before |\n|---|---|---|\n"
            << "| `CompSlot::Store()` | " << Nanoseconds(FigureOf(medians, storeBeforeACrowd))
            << " | " << Nanoseconds(FigureOf(medians, storeAfterACrowd)) << " |\n"
            << "\n| beside readers parked inside `Visit`, one reader | none | " << parked
            << " |\n|---|---|---|\n"
            << "| `CompSlot::Load()` | " << Nanoseconds(FigureOf(medians, loadBesideNoneParked))
            << " | " << Nanoseconds(FigureOf(medians, loadBesideParked)) << " |\n"
            << "| `CompSlot::Visit()` | " << Nanoseconds(FigureOf(medians, visitBesideNoneParked))
            << " | " << Nanoseconds(FigureOf(medians, visitBesideParked)) << " |\n";
}

}  // namespace bench
