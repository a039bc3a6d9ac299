// A document and the views that observe it, without a cycle: each view holds
// its document with a strong reference, and the document holds its views with
// weak ones. A view lives as long as whoever opened it holds it; the document
// lives as long as someone holds it or a view of it; and a view that has gone
// is noticed, and forgotten, the next time the document tells its views.
//
// Were the document's links strong too, a document and its views would keep
// each other alive forever, and the program would end with every destructor
// below unrun.

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "component/CompPtr.hpp"
#include "component/IWeakComp.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"

// A view is shown the document's text and says what it shows.
using ViewIComp = IWeakComp<std::string, const std::string&, int>;

class Document;

class View final : public WeakRefCount<ViewIComp> {
 public:
  View(std::string name, CompPtr<Document> document)
      : name_(std::move(name)), document_(std::move(document)) {
    std::cout << "\n  view " << name_ << " opened";
  }

  std::string Execute(const std::string& text, int revision) override {
    return name_ + " shows \"" + text + "\" at revision " + std::to_string(revision);
  }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~View() override { std::cout << "\n  view " << name_ << " closed"; }

  std::string name_;
  CompPtr<Document> document_;  // strong: the view keeps its document
};

// The document appends what Execute is given and tells every view that is
// still open.
using DocumentIComp = IWeakComp<int, const std::string&, int>;

class Document final : public WeakRefCount<DocumentIComp> {
 public:
  Document() { std::cout << "\n  document created"; }

  /// Opens a view of this document, which the document observes.
  CompPtr<ViewIComp> Open(const std::string& name) {
    CompPtr<ViewIComp> view = MakeComp<View>(name, CompPtr<Document>::Retain(this));
    views_.emplace_back(view);
    return view;
  }

  /// Appends `text`; returns how many views were told.
  int Execute(const std::string& text, int /*unused*/) override {
    text_ += text;
    ++revision_;
    std::vector<WeakCompPtr<ViewIComp>> open;
    for (const WeakCompPtr<ViewIComp>& weak : views_) {
      if (const CompPtr<ViewIComp> view = weak.Lock()) {
        std::cout << "\n    " << view->Execute(text_, revision_);
        open.emplace_back(weak);
      } else {
        std::cout << "\n    a closed view, forgotten";
      }
    }
    views_.swap(open);
    return static_cast<int>(views_.size());
  }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Document() override { std::cout << "\n  document destroyed"; }

  std::string text_;
  int revision_ = 0;
  std::vector<WeakCompPtr<ViewIComp>> views_;  // weak: the views may go first
};

int main() {
  {
    CompPtr<Document> document = MakeComp<Document>();
    CompPtr<ViewIComp> outline = document->Open("outline");
    const CompPtr<ViewIComp> preview = document->Open("preview");

    std::cout << "\n  edit:";
    document->Execute("Hello", 0);

    outline.Reset();  // its last reference: the outline closes now
    std::cout << "\n  edit:";
    document->Execute(", world", 0);

    document.Reset();  // the preview still holds the document
    std::cout << "\n  main lets go of the document, then of the preview";
  }  // the preview closes, and with it the document's last reference goes
  std::cout << '\n';
}
