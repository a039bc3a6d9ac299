// Interfaces of your own shape: a document of several operations, and the
// observers it tells of each change, which it holds weakly. Whoever opened an
// observer keeps it alive; the document only watches it, and forgets one that
// has gone the next time it tells them. One observer is an outline too, an
// interface of its own beside the weak-capable one, which a client reaches
// with Query.
//
// Were the document's links strong, an observer would live as long as the
// document, whoever had let go of it.

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IRefCounted.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"

struct IObserver;

/// A document, as its clients see it.
struct IDocument : IRefCounted<IDocument> {
  [[nodiscard]] virtual std::string Title() const = 0;
  [[nodiscard]] virtual const std::string& Text() const = 0;
  virtual void Append(const std::string& text) = 0;
  /// Tells `observer` of every change from now on, without keeping it alive.
  virtual void Watch(const CompPtr<IObserver>& observer) = 0;
};

/// What a document tells; weak-capable, so that a document can hold it
/// without keeping it alive.
struct IObserver : IWeakRefCounted<IObserver> {
  virtual void Changed(const IDocument& document) = 0;
};

/// The headings an outline has found.
struct IOutline : IRefCounted<IOutline> {
  [[nodiscard]] virtual int Headings() const = 0;
};

class Document final : public AbstractRefCount<IDocument> {
 public:
  explicit Document(std::string title) : title_(std::move(title)) {
    std::cout << "\n  document \"" << title_ << "\" created";
  }

  [[nodiscard]] std::string Title() const override { return title_; }
  [[nodiscard]] const std::string& Text() const override { return text_; }

  void Append(const std::string& text) override {
    text_ += text;
    std::cout << "\n  appended \"" << text << "\":";
    std::vector<WeakCompPtr<IObserver>> open;
    for (const WeakCompPtr<IObserver>& watching : observers_) {
      if (const CompPtr<IObserver> observer = watching.Lock()) {
        observer->Changed(*this);
        open.push_back(watching);
      } else {
        std::cout << "\n    an observer that has gone, forgotten";
      }
    }
    observers_.swap(open);
  }

  void Watch(const CompPtr<IObserver>& observer) override { observers_.emplace_back(observer); }

 private:
  ~Document() override { std::cout << "\n  document \"" << title_ << "\" destroyed"; }

  std::string title_;
  std::string text_;
  std::vector<WeakCompPtr<IObserver>> observers_;  // weak: the observers may go first
};

/// Counts the words of the document it observes.
class WordCount final : public WeakRefCount<IObserver> {
 public:
  WordCount() { std::cout << "\n  word count opened"; }

  void Changed(const IDocument& document) override {
    int words = 0;
    bool inWord = false;
    for (const char c : document.Text()) {
      words += !inWord && c != ' ' ? 1 : 0;
      inWord = c != ' ';
    }
    std::cout << "\n    word count, words: " << words;
  }

 private:
  ~WordCount() override { std::cout << "\n  word count closed"; }
};

/// Counts the headings, the words that begin with '#', of what it observes.
class Outline final : public WeakRefCount<IObserver, IOutline> {
 public:
  Outline() { std::cout << "\n  outline opened"; }

  void Changed(const IDocument& document) override {
    headings_ = 0;
    char before = ' ';
    for (const char c : document.Text()) {
      headings_ += before == ' ' && c == '#' ? 1 : 0;
      before = c;
    }
    std::cout << "\n    outline of \"" << document.Title() << "\", headings: " << headings_;
  }
  [[nodiscard]] int Headings() const override { return headings_; }

 private:
  ~Outline() override { std::cout << "\n  outline closed"; }

  int headings_ = 0;
};

int main() {
  {
    const CompPtr<IDocument> document = MakeComp<Document>(std::string("plans"));
    CompPtr<IObserver> words = MakeComp<WordCount>();
    const CompPtr<IObserver> outline = MakeComp<Outline>();
    document->Watch(words);
    document->Watch(outline);

    document->Append("#spring plant the beans ");
    words.Reset();  // its last reference: the word count closes now
    document->Append("#summer water them");

    if (const CompPtr<IOutline> found = outline.Query<IOutline>()) {
      std::cout << "\n  main asks the outline, headings: " << found->Headings();
    }
    std::cout << "\n  main lets go of the outline, then of the document";
  }
  std::cout << '\n';
}
