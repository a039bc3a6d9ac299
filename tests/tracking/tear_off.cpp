// A component that hands out an interface object of its own, which counts
// by forwarding AddRef and Release to the component (a tear-off): a handle
// to it, adopted, copied, moved into a vector and dropped. A correct
// program: it must end with status 0 and, tracked, nothing to report.

#include <utility>
#include <vector>

#include "../TearOff.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IComp.hpp"

namespace {

class Document final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  /// The printer, with a reference of the document's.
  IPrinter* Printer() { return printer_.AddRef(); }

 private:
  ~Document() override = default;

  DocumentPrinter printer_{*this};
};

}  // namespace

int main() {
  const CompPtr<Document> document = MakeComp<Document>();
  CompPtr<IPrinter> printer = CompPtr<IPrinter>::Adopt(document->Printer());
  CompPtr<IPrinter> copy = printer;
  std::vector<CompPtr<IPrinter>> printers;
  printers.push_back(std::move(copy));
  const int printed = printers.back()->Print();
  printers.clear();
  printer.Reset();
  return printed == 3 ? 0 : 1;
}
