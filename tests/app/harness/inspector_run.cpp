/*
 * Runs the inspector program and keeps the JSON objects it printed, one per line, for tests to
 * query. runInspector fills the record; the methods read its lines, filtering them by their "sent"
 * or "op" member or finding a position among them. A search that finds nothing gives an empty
 * list, null or the count of lines, so a test can go on to a readable failure.
 */
#include "harness/inspector_run.h"

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>

#include <utility>

namespace pimo::test {

std::vector<InspectorRun::json> InspectorRun::sent(const std::string& method) const {
  std::vector<json> out;
  for (const auto& line : lines)
    if (line.contains("sent") && line["sent"] == method) out.push_back(line);
  return out;
}

std::vector<InspectorRun::json> InspectorRun::ops(const std::string& name) const {
  std::vector<json> out;
  for (const auto& line : lines)
    if (line.contains("op") && line["op"] == name) out.push_back(line);
  return out;
}

InspectorRun::json InspectorRun::result(const std::string& op, std::size_t n) const {
  const auto found = ops(op);
  return n < found.size() ? found[n]["result"] : json();
}

// ordered_json compares objects member by member in sequence, so `wanted` has to list its members
// in the order they were printed.
std::size_t InspectorRun::indexOf(const json& wanted) const {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == wanted) return i;
  return lines.size();
}

std::size_t InspectorRun::indexOfKey(const std::string& key) const {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].contains(key)) return i;
  return lines.size();
}

std::size_t InspectorRun::indexOfOp(const std::string& name) const {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].contains("op") && lines[i]["op"] == name) return i;
  return lines.size();
}

std::string InspectorRun::text() const {
  std::string out;
  for (const auto& line : lines) out += line.dump() + "\n";
  return out;
}

std::string InspectorRun::ending() const {
  constexpr std::size_t kLastLine = 200, kErrors = 600;
  std::string last = lines.empty() ? std::string("(none)") : lines.back().dump();
  if (last.size() > kLastLine) last = last.substr(0, kLastLine) + "...";
  // Keeps the end of a long text: of 1,000 bytes the first 400 are dropped.
  const std::string tail = errors.size() > kErrors ? "..." + errors.substr(errors.size() - kErrors) : errors;
  return "status " + std::to_string(status) + "; last line " + last + "; standard error: " + tail;
}

InspectorRun runInspector(const QString& mode, const QStringList& args) {
  InspectorRun run;
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(QString::fromLocal8Bit(qgetenv("PIMO_INSPECT")), QStringList{mode} + args);
  // The record still holds its initial status of -1 here.
  if (!process.waitForStarted(30000)) return run;
  process.waitForFinished(180000);
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.errors = process.readAllStandardError().toStdString();
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    if (!line.startsWith('{')) continue;
    // Parsed with exceptions off: a broken line is discarded and the rest of the run stays usable.
    auto parsed = InspectorRun::json::parse(line.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) run.lines.push_back(std::move(parsed));
  }
  return run;
}

}  // namespace pimo::test
