// SPDX-License-Identifier: MIT
#pragma once
// Objects, owned components, string lists and the event types that bind a
// control's event to a method of the form.

#include <functional>
#include <string>
#include <utility>
#include <vector>

class TPropertyTable;

class TObject {
 public:
  virtual ~TObject() = default;
  // The dynamic class's name without namespaces, as layouts and error
  // messages spell it ("TfrmTessmir").
  std::string ClassName() const;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent;

// The owner handed to a component's constructor, and whether the layout
// reader is making the component: then it is loading from its constructor
// on, so that what the constructor sets up reaches the widget once, with the
// stored settings, at Loaded. Code that makes a component hands just the
// owner, as do the constructors for the components they make themselves.
class TOwner {
 public:
  TOwner(TComponent* owner) noexcept : owner_(owner) {}  // implicit: every constructor takes an owner
  static TOwner ForLayout(TComponent* owner) noexcept {
    TOwner made(owner);
    made.fromLayout_ = true;
    return made;
  }
  TComponent* Component() const noexcept { return owner_; }
  bool FromLayout() const noexcept { return fromLayout_; }

 private:
  TComponent* owner_;
  bool fromLayout_ = false;
};

// A component is owned by another and destroyed with it: the owner destroys
// its components last-created first, when its own destruction begins.
class TComponent : public TObject {
 public:
  explicit TComponent(TOwner AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TComponent* Owner() const noexcept { return owner_; }
  int ComponentCount() const noexcept { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }

  // The stored settings the layout reader gives this class, then its bases'
  // (PropertyTable.h). Each class with settings of its own overrides
  // Properties to return its ClassProperties; TComponent's table is empty.
  static const TPropertyTable& ClassProperties();
  virtual const TPropertyTable& Properties() const;
  // Whether the layout reader is giving this component its settings: until
  // Loaded, a control defers what depends on several of them (a label's
  // size on its caption, font and AutoSize).
  bool Loading() const noexcept { return loading_; }
  void BeginLoading() noexcept { loading_ = true; }
  // Called once the whole layout has been read, first for each component in
  // stored order, then for the form itself. Overrides call the base first.
  virtual void Loaded() { loading_ = false; }

 protected:
  // Destroys the owned components, last first. Forms call it early so that
  // their controls go after OnDestroy and the window handle, not later.
  void DestroyComponents() noexcept;

 private:
  std::string name_;
  TComponent* owner_;
  std::vector<TComponent*> components_;
  bool loading_ = false;
};

// An ordered list of texts, as list boxes and combo boxes hold their items.
class TStrings {
 public:
  virtual ~TStrings() = default;
  virtual int Add(const std::string& text) = 0;  // appends; returns its index
  virtual void Clear() = 0;
  virtual int Count() const = 0;
  virtual std::string Strings(int index) const = 0;
};
