#pragma once
// The stored layout of a form: the values its text holds, the registry of
// component classes by which the reader creates a form's controls, and the
// error raised for a layout that cannot be read.
//
// A class of another layer makes itself known to the reader with a static
// registration object in the source file that defines its members (so that a
// static library keeps it):
//     static const RegisterComponentClass<TQuorvaneSR> registration("TQuorvaneSR");
// and receives its stored settings by overriding TComponent::ReadProperty,
// passing what it does not know to its base:
//     bool TQuorvaneSR::ReadProperty(const std::string& name, const TLayoutValue& value) {
//       if (name == "OnBufferFilled") { OnBufferFilled = value.AsMethod<TQuorvaneSRBufferFilled>(); return true; }
//       return TOleControl::ReadProperty(name, value);
//     }

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/vcl/SysUtils.h"

class TComponent;

// A layout that cannot be read. The reader's messages name the source and
// line: "MainForm.dfm(12): Expected '='".
class EReadError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EReadError"; }
};

// One stored property value.
class TLayoutValue {
 public:
  enum class Kind { Integer, String, Identifier, Set, Binary, List };
  // A form's published methods by name, each held as its event's std::function type.
  using MethodTable = std::map<std::string, std::any>;

  static TLayoutValue Integer(long long value);
  static TLayoutValue String(std::string text);
  static TLayoutValue Identifier(std::string name);
  static TLayoutValue Set(std::vector<std::string> members);
  static TLayoutValue Binary(std::vector<std::byte> bytes);
  static TLayoutValue List(std::vector<TLayoutValue> items);

  Kind GetKind() const noexcept { return kind_; }

  // Each accessor throws EReadError when the value is of another kind.
  long long AsInteger() const;
  int AsInt() const;  // also when it does not fit an int
  const std::string& AsString() const;
  const std::string& AsIdentifier() const;
  bool AsBoolean() const;  // the identifiers True and False
  const std::vector<std::string>& AsSet() const;
  const std::vector<std::byte>& AsBinary() const;
  const std::vector<TLayoutValue>& AsList() const;
  std::vector<std::string> AsStrings() const;  // a list of strings: Items.Strings = ( 'a' 'b' )

  // An event binding: the identifier names a published method of the form
  // being read, whose handler must be of the event's type Handler.
  template <class Handler>
  Handler AsMethod() const {
    const std::any& method = FindMethod();
    if (const Handler* handler = std::any_cast<Handler>(&method)) return *handler;
    throw EReadError("Method '" + AsIdentifier() + "' does not fit the event");
  }

  // Set by the reader so that AsMethod can find the form's methods.
  void SetMethods(const MethodTable* methods) noexcept { methods_ = methods; }

 private:
  explicit TLayoutValue(Kind kind) : kind_(kind) {}
  const std::any& FindMethod() const;
  [[noreturn]] void WrongKind(const char* expected) const;

  Kind kind_;
  long long integer_ = 0;
  std::string text_;  // a string's text or an identifier's name
  std::vector<std::string> set_;
  std::vector<std::byte> binary_;
  std::vector<TLayoutValue> list_;
  const MethodTable* methods_ = nullptr;
};

// Creates a component of one class, owned by owner.
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;
// Registers (or replaces) the class that the layout names className. The
// form layer's own controls are known without registration.
void RegisterComponentFactory(const std::string& className, TComponentFactory factory);
// The factory for className, or nullptr when no such class is known.
TComponentFactory FindComponentFactory(const std::string& className);

template <class T>
TComponentFactory ComponentFactoryOf() {
  return [](TComponent* owner) -> TComponent* { return new T(owner); };
}

template <class T>
struct RegisterComponentClass {
  explicit RegisterComponentClass(const std::string& className) {
    RegisterComponentFactory(className, ComponentFactoryOf<T>());
  }
};
