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

#define PIMO_OBSERVABLE_CLASS(Class) using PimoObservableOwner = Class;

#define PIMO_OBSERVABLE(Type, name, Name)                                                  \
  Q_PROPERTY(Type name READ name WRITE set##Name NOTIFY name##Changed BINDABLE bindable##Name) \
 public:                                                                                   \
  Type name() const { return m_##name.value(); }                                           \
  void set##Name(const Type& value) { m_##name.setValue(value); }                          \
  QBindable<Type> bindable##Name() { return QBindable<Type>(&m_##name); }                  \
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
  QBindable<Type> bindable##Name() { return QBindable<Type>(&m_##name); }                  \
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
  QBindable<Type> bindable##Name() { return QBindable<Type>(&m_##name); }                  \
  Q_SIGNAL void name##Changed();                                                           \
                                                                                           \
 private:                                                                                  \
  Q_OBJECT_BINDABLE_PROPERTY(PimoObservableOwner, Type, m_##name, &PimoObservableOwner::name##Changed) \
                                                                                           \
 public:

namespace pimo::ui {

// Qt::beginPropertyUpdateGroup / endPropertyUpdateGroup for one scope.
class PropertyUpdateGroup {
 public:
  PropertyUpdateGroup() { Qt::beginPropertyUpdateGroup(); }
  ~PropertyUpdateGroup() { Qt::endPropertyUpdateGroup(); }
  PropertyUpdateGroup(const PropertyUpdateGroup&) = delete;
  PropertyUpdateGroup& operator=(const PropertyUpdateGroup&) = delete;
};

}  // namespace pimo::ui
