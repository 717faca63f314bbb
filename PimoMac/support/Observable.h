// Observable properties of models, and how views follow them.
//
// In a QObject class (after Q_OBJECT), name the class once, then declare
// each property with its type, its name and the name capitalised:
//
//   class MailboxModel : public QObject {
//     Q_OBJECT
//     PIMO_OBSERVABLE_CLASS(MailboxModel)
//     PIMO_OBSERVABLE(QList<ThreadRow>, threads, Threads)
//     PIMO_OBSERVABLE(bool, isLoading, IsLoading)
//    public:
//     ...
//   };
//
// which declares a Qt property `threads` held in a QObjectBindableProperty,
// with threads(), setThreads(), bindableThreads() and the signal
// threadsChanged(). A write of a value equal to the current one changes
// nothing and emits nothing, so records get a defaulted operator==:
//
//   struct ThreadRow { QString id; QString subject; bool operator==(const ThreadRow&) const = default; };
//
// A type with a comma needs an alias first (using Counts = QMap<QString, int>).
// The macro leaves the class in its public section.
//
// bindableThreads() is a template, compiled only where it is called (the
// class's moc output, a view that binds to the property): the bindable
// interface instantiates Qt's binding machinery for the property's type,
// and every file including a model of eighty properties compiled it for
// all of them, some 15 s a file in the sanitised build.
//
// Several writes that belong together go in one update group, so bindings
// and signals see them once, all applied:
//
//   { PropertyUpdateGroup group; setThreads(rows); setIsLoading(false); }
//
// Views follow a model with bindView (BindView.h).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QProperty>
#include <QtCore/QThread>

#include <memory>
#include <utility>

#define PIMO_OBSERVABLE_CLASS(Class) using PimoObservableOwner = Class;

#define PIMO_OBSERVABLE(Type, name, Name)                                                  \
  Q_PROPERTY(Type name READ name WRITE set##Name NOTIFY name##Changed BINDABLE bindable##Name) \
 public:                                                                                   \
  Type name() const { return m_##name.value(); }                                           \
  void set##Name(const Type& value) { m_##name.setValue(value); }                          \
  template <typename Owner = PimoObservableOwner>                                          \
  QBindable<Type> bindable##Name() {                                                       \
    return QBindable<Type>(&static_cast<Owner*>(this)->m_##name);                          \
  }                                                                                        \
  Q_SIGNAL void name##Changed();                                                           \
                                                                                           \
 private:                                                                                  \
  Q_OBJECT_BINDABLE_PROPERTY(PimoObservableOwner, Type, m_##name, &PimoObservableOwner::name##Changed) \
                                                                                           \
 public:

// PIMO_CONFINED_OBSERVABLE is the same for an object confined to its thread:
// the setter asserts that it runs on the object's thread.
#define PIMO_CONFINED_OBSERVABLE(Type, name, Name)                                         \
  Q_PROPERTY(Type name READ name WRITE set##Name NOTIFY name##Changed BINDABLE bindable##Name) \
 public:                                                                                   \
  Type name() const { return m_##name.value(); }                                           \
  void set##Name(const Type& value) {                                                      \
    Q_ASSERT(QThread::currentThread() == this->thread());                                  \
    m_##name.setValue(value);                                                              \
  }                                                                                        \
  template <typename Owner = PimoObservableOwner>                                          \
  QBindable<Type> bindable##Name() {                                                       \
    return QBindable<Type>(&static_cast<Owner*>(this)->m_##name);                          \
  }                                                                                        \
  Q_SIGNAL void name##Changed();                                                           \
                                                                                           \
 private:                                                                                  \
  Q_OBJECT_BINDABLE_PROPERTY(PimoObservableOwner, Type, m_##name, &PimoObservableOwner::name##Changed) \
                                                                                           \
 public:

// PIMO_CONFINED_OBSERVABLE_STORE names the setter itself, where the class
// has an operation of the plain setter's name:
//   PIMO_CONFINED_OBSERVABLE_STORE(Scope, searchScope, SearchScope, storeSearchScope)
#define PIMO_CONFINED_OBSERVABLE_STORE(Type, name, Name, setter)                          \
  Q_PROPERTY(Type name READ name WRITE setter NOTIFY name##Changed BINDABLE bindable##Name)   \
 public:                                                                                   \
  Type name() const { return m_##name.value(); }                                           \
  void setter(const Type& value) {                                                         \
    Q_ASSERT(QThread::currentThread() == this->thread());                                  \
    m_##name.setValue(value);                                                              \
  }                                                                                        \
  template <typename Owner = PimoObservableOwner>                                          \
  QBindable<Type> bindable##Name() {                                                       \
    return QBindable<Type>(&static_cast<Owner*>(this)->m_##name);                          \
  }                                                                                        \
  Q_SIGNAL void name##Changed();                                                           \
                                                                                           \
 private:                                                                                  \
  Q_OBJECT_BINDABLE_PROPERTY(PimoObservableOwner, Type, m_##name, &PimoObservableOwner::name##Changed) \
                                                                                           \
 public:

// PIMO_CONFINED_SHARED_OBSERVABLE is PIMO_CONFINED_OBSERVABLE for a large
// value (a list of records with their bodies) that bindings read often: the
// property holds it behind a shared, immutable pointer (SharedValue, below).
// name() still gives a copy; shared##Name() gives the value without copying
// it, and is a dependency of a binding that reads it just as name() is. A
// write replaces the value (set##Name takes it by value, so a list moved in
// is not copied); a SharedValue held from before keeps the old value.
//
//   PIMO_CONFINED_SHARED_OBSERVABLE(DraftList, drafts, Drafts)
//   bindView(this, [model] { return model->sharedDrafts(); },
//            [this](const SharedValue<DraftList>& drafts) { show(*drafts); });
#define PIMO_CONFINED_SHARED_OBSERVABLE(Type, name, Name)                                  \
  Q_PROPERTY(pimo::ui::SharedValue<Type> name READ shared##Name NOTIFY name##Changed BINDABLE bindable##Name) \
 public:                                                                                   \
  Type name() const { return *m_##name.value(); }                                          \
  pimo::ui::SharedValue<Type> shared##Name() const { return m_##name.value(); }            \
  void set##Name(Type value) {                                                             \
    Q_ASSERT(QThread::currentThread() == this->thread());                                  \
    m_##name.setValue(pimo::ui::SharedValue<Type>(std::move(value)));                      \
  }                                                                                        \
  template <typename Owner = PimoObservableOwner>                                          \
  QBindable<pimo::ui::SharedValue<Type>> bindable##Name() {                                \
    return QBindable<pimo::ui::SharedValue<Type>>(&static_cast<Owner*>(this)->m_##name);   \
  }                                                                                        \
  Q_SIGNAL void name##Changed();                                                           \
                                                                                           \
 private:                                                                                  \
  Q_OBJECT_BINDABLE_PROPERTY(PimoObservableOwner, pimo::ui::SharedValue<Type>, m_##name,   \
                             &PimoObservableOwner::name##Changed)                          \
                                                                                           \
 public:

namespace pimo::ui {

// A value shared by whoever holds it and changed by no one: copying one
// copies a pointer. Never empty (a default one holds T()). Two are equal
// when they share the value or their values are equal, so a property of
// this type still ignores a write of an equal value.
template <typename T>
class SharedValue {
 public:
  SharedValue() : value_(std::make_shared<const T>()) {}
  // Implicit, so a T is written where a SharedValue<T> is wanted.
  SharedValue(T value) : value_(std::make_shared<const T>(std::move(value))) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  const T& get() const { return *value_; }
  // Whether both hold the one value (not just equal ones).
  bool sharesWith(const SharedValue& other) const { return value_ == other.value_; }
  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }

 private:
  std::shared_ptr<const T> value_;
};

// Qt::beginPropertyUpdateGroup / endPropertyUpdateGroup for one scope.
class PropertyUpdateGroup {
 public:
  PropertyUpdateGroup() { Qt::beginPropertyUpdateGroup(); }
  ~PropertyUpdateGroup() { Qt::endPropertyUpdateGroup(); }
  PropertyUpdateGroup(const PropertyUpdateGroup&) = delete;
  PropertyUpdateGroup& operator=(const PropertyUpdateGroup&) = delete;
};

}  // namespace pimo::ui
