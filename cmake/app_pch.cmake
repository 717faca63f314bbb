# Precompiled headers of the application (PimoMac/) and its test programs:
# the Qt headers nearly every unit parses, compiled once a target instead
# of once a unit (tools/build-times.sh measures it against none with
# -DPIMO_APP_PCH=OFF). Only Qt's and the standard library's headers belong
# here, never one of ours: a change to one of them would rebuild every unit.
#   pimo_app_pch(TARGET [WIDGETS] [TEST] [REUSE_FROM HOST])
#     the Qt Core and D-Bus headers; WIDGETS adds Qt Gui and Widgets (the
#     views layer and the programs that show widgets), TEST adds QtTest.
#     REUSE_FROM takes HOST's header instead of compiling one more: HOST
#     is of the same kind (a program, or a library) with the same lists and
#     the same flags, for g++ refuses a header compiled with others
#     (-Winvalid-pch says so).
option(PIMO_APP_PCH "Precompile the Qt headers of the application and its tests" ON)

macro(pimo_app_pch_lists)
  set(PIMO_APP_PCH_CORE
    <algorithm> <functional> <map> <memory> <optional> <string> <utility> <vector>
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDir>
    <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash> <QtCore/QJsonArray>
    <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QJsonValue> <QtCore/QList>
    <QtCore/QLocale> <QtCore/QLoggingCategory> <QtCore/QMetaObject> <QtCore/QObject>
    <QtCore/QPointer> <QtCore/QProperty> <QtCore/QSet> <QtCore/QString>
    <QtCore/QStringList> <QtCore/QThread> <QtCore/QTimer> <QtCore/QUrl>
    <QtCore/QUuid> <QtCore/QVariant> <QtCore/QVariantMap>
    <QtDBus/QDBusConnection> <QtDBus/QDBusMessage> <QtDBus/QDBusPendingCallWatcher>
    <QtDBus/QDBusPendingReply>)
  set(PIMO_APP_PCH_WIDGETS
    <QtGui/QColor> <QtGui/QFont> <QtGui/QImage> <QtGui/QKeySequence> <QtGui/QPainter>
    <QtGui/QPainterPath>
    <QtWidgets/QAbstractButton> <QtWidgets/QApplication> <QtWidgets/QBoxLayout>
    <QtWidgets/QCheckBox> <QtWidgets/QFrame> <QtWidgets/QLabel> <QtWidgets/QMainWindow>
    <QtWidgets/QMenu> <QtWidgets/QMenuBar> <QtWidgets/QPushButton> <QtWidgets/QScrollArea>
    <QtWidgets/QWidget>)
  set(PIMO_APP_PCH_TEST
    <QtCore/QTemporaryDir> <QtTest/QSignalSpy> <QtTest/QTest>)
endmacro()

function(pimo_app_pch target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WIDGETS;TEST" "REUSE_FROM" "")
  if(NOT PIMO_APP_PCH)
    return()
  endif()
  if(arg_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_FROM})
    return()
  endif()
  # The lists are made here, not where this file is included: the function
  # is called from other folders (tests/app/), which do not see its variables.
  pimo_app_pch_lists()
  set(headers ${PIMO_APP_PCH_CORE})
  if(arg_WIDGETS)
    list(APPEND headers ${PIMO_APP_PCH_WIDGETS})
  endif()
  if(arg_TEST)
    list(APPEND headers ${PIMO_APP_PCH_TEST})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
