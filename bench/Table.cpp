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
  if (figure.spread > 0) {
    out << " ±" << figure.spread;
  }
  return out.str();
}

Figure PerReader(const MedianCollector& medians, const std::string& name, int readers) {
  const Figure figure = FigureOf(medians, name, readers);
  return figure.median < 0 ? figure : Figure{figure.median * readers, figure.spread * readers};
}

void PrintTable(const MedianCollector& medians) {
  std::cout << "| case | 1 thread | 2 threads | 4 threads | 8 threads |\n"
               "|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    std::cout << "| " << row.label;
    for (const int threads : threadCounts) {
      std::cout << " | "
                << (threads == 1 || row.contended
                        ? Nanoseconds(perOperation(FigureOf(medians, row.name, threads), row))
                        : "");
    }
    std::cout << " |\n";
  }
}

void PrintSlotTable(const MedianCollector& medians) {
  std::cout << "\n| case, per reader | 1 reader | 2 readers | 4 readers | 8 readers |\n"
               "|---|---|---|---|---|\n"
            << "| floor: `AddRef` + `Release` on the slot's component";
  for (const int threads : threadCounts) {
    std::cout << " | " << Nanoseconds(PerReader(medians, slotFloor, threads));
  }
  std::cout << " |\n";
  for (const SlotKind& kind : slotKinds) {
    for (const SlotPace& pace : slotPaces) {
      std::cout << "| " << kind.label << pace.label;
      for (const int threads : threadCounts) {
        std::cout << " | " << Nanoseconds(PerReader(medians, SlotName(kind, pace), threads));
      }
      std::cout << " |\n";
    }
  }
  std::cout << "\n| writer, per swap | beside 1 reader | beside 7 readers |\n|---|---|---|\n";
  for (const SlotKind& kind : slotKinds) {
    if (kind.writeLabel == nullptr) {
      continue;
    }
    std::cout << "| " << kind.writeLabel;
    for (const int readers : writerReaders) {
      std::cout << " | " << Nanoseconds(FigureOf(medians, WriterName(kind, readers)));
    }
    std::cout << " |\n";
  }
}

}  // namespace bench
