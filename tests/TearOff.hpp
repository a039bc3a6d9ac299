// A tear-off: an interface of the user's own that a component hands out as
// an object of its own, which counts by forwarding AddRef and Release to the
// component that owns it, as a component that counts its own references may.

#ifndef REFCOUNT_TESTS_TEAR_OFF_HPP
#define REFCOUNT_TESTS_TEAR_OFF_HPP

#include "component/IComp.hpp"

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

/// The printer of a document, counted as the document.
class DocumentPrinter final : public IPrinter {
 public:
  explicit DocumentPrinter(IComp<int, int, int>& document) : document_(document) {}

  IPrinter* AddRef() override {
    document_.AddRef();
    return this;
  }
  void Release() override { document_.Release(); }
  int Print() override { return document_.Execute(1, 2); }

 private:
  IComp<int, int, int>& document_;
};

#endif  // REFCOUNT_TESTS_TEAR_OFF_HPP
