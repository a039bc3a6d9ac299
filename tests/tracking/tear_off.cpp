// A component that hands out an interface object of its own, which counts
// by forwarding AddRef and Release to the component (a tear-off): a handle
// to it, adopted, copied, moved into a vector and dropped. A correct
// program: it must end with status 0 and, tracked, nothing to report.

#include <utility>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IComp.hpp"

namespace {

/// An interface of the user's own, with the two operations a handle needs.
class IPrinter {
 public:
  virtual IPrinter* AddRef() = 0;
  virtual void Release() = 0;
  virtual int Print() = 0;

 protected:
  IPrinter() = default;
  ~IPrinter() = default;

 public:
  IPrinter(const IPrinter&) = delete;
  IPrinter& operator=(const IPrinter&) = delete;
};

class Document final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  /// The printer, with a reference of the document's.
  IPrinter* Printer() { return printer_.AddRef(); }

 private:
  class DocumentPrinter final : public IPrinter {
   public:
    explicit DocumentPrinter(Document& document) : document_(document) {}

    IPrinter* AddRef() override {
      document_.AddRef();
      return this;
    }
    void Release() override { document_.Release(); }
    int Print() override { return document_.Execute(1, 2); }

   private:
    Document& document_;
  };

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
