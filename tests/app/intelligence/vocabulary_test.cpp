// The assistant's vocabulary and a discovered address's evidence label:
// exact text forms, value equality, the error texts as a person reads them.
#include <QtCore/QJsonValue>
#include <QtTest/QTest>

#include <optional>

#include "PimoMac/accounts/SendingIdentityStatus.h"
#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/support/Localization.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

// Pins the assistant's small value types: the text and JSON forms of provider identities, the
// numbers and limits of tasks, equality field by field, the wording of errors, and the label
// chosen for an address's evidence. Most tests walk a table of accepted forms and near misses, and
// check both directions where a value can be written and read back. The tests stand alone except
// for the language, which is shared state: the test that installs another catalogue must put
// English back.
class VocabularyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void providerIDsDecodeOnlyTheirExactText();
  void tasksHaveFixedValuesTextsAndLimits();
  void valuesCompareByEveryField();
  void errorsReadTheirTexts();
  void fixedErrorTextsFollowTheLanguageAtEachRead();
  void evidenceLabels_data();
  void evidenceLabels();
};

// The near misses differ from a real identity by case, by white space at either end or by one
// character, so a reader that trimmed or folded case would fail here.
void VocabularyTest::providerIDsDecodeOnlyTheirExactText() {
  const struct {
    const char* text;
    std::optional<AIProviderID> id;
  } rows[] = {
      {"qwen.local", AIProviderID::qwenLocal},
      {"apple.system-model", AIProviderID::appleSystemModel},
      {"Qwen.Local", std::nullopt},
      {"QWEN.LOCAL", std::nullopt},
      {"", std::nullopt},
      {" qwen.local", std::nullopt},
      {"qwen.local\n", std::nullopt},
      {"apple.system_model", std::nullopt},
  };
  for (const auto& row : rows) {
    QCOMPARE(aiProviderIDFromText(QString::fromUtf8(row.text)), row.id);
    // The JSON reader must accept and refuse the same texts as the plain one.
    QCOMPARE(aiProviderIDFromJson(QJsonValue(QString::fromUtf8(row.text))), row.id);
  }
  // Each identity must survive being written and read back, as text and as JSON. An identity added
  // to the list is covered here without a new row.
  for (AIProviderID id : allAIProviderIDs()) {
    QCOMPARE(aiProviderIDFromText(aiProviderIDText(id)), std::optional(id));
    QCOMPARE(aiProviderIDFromJson(aiProviderIDToJson(id)), std::optional(id));
  }
  // The order is compared as well as the members, so putting the system model first would fail.
  QCOMPARE(allAIProviderIDs(), (QList<AIProviderID>{AIProviderID::qwenLocal, AIProviderID::appleSystemModel}));
  // Only a JSON string is an identity.
  QCOMPARE(aiProviderIDFromJson(QJsonValue(0)), std::nullopt);
  // A default-built QJsonValue is JSON null, which must give no identity.
  QCOMPARE(aiProviderIDFromJson(QJsonValue()), std::nullopt);
}

void VocabularyTest::tasksHaveFixedValuesTextsAndLimits() {
  const struct {
    const char* text;
    MailIntelligenceTask task;
    // The enum's number is pinned, so reordering the tasks or adding one in the middle fails here
    // even though their texts stay the same.
    int value;
    int tokens;
  } rows[] = {
      {"summarizeThread", MailIntelligenceTask::summarizeThread, 0, 384},
      {"extractStructuredFields", MailIntelligenceTask::extractStructuredFields, 1, 768},
      {"draftReply", MailIntelligenceTask::draftReply, 2, 768},
      {"classifyMessage", MailIntelligenceTask::classifyMessage, 3, 192},
  };
  for (const auto& row : rows) {
    QCOMPARE(mailIntelligenceTaskFromText(QString::fromUtf8(row.text)), std::optional(row.task));
    QCOMPARE(mailIntelligenceTaskText(row.task), QString::fromUtf8(row.text));
    QCOMPARE(int(row.task), row.value);
    QCOMPARE(maximumResponseTokens(row.task), row.tokens);
  }
  // "0" is the number of summarizeThread, and it must not be read as its text. The other words
  // differ by length, by case or by a trailing space.
  for (const char* text : {"summarize", "SummarizeThread", "summarizeThread ", "", "0"})
    QCOMPARE(mailIntelligenceTaskFromText(QString::fromUtf8(text)), std::nullopt);
}

void VocabularyTest::valuesCompareByEveryField() {
  using A = AIProviderAvailability;
  QVERIFY(A::available() == A::available());
  QVERIFY(A::unavailable(QStringLiteral("Too little memory.")) != A::unavailable(QStringLiteral("No GPU.")));
  QVERIFY(A::unavailable(QStringLiteral("No GPU.")) == A::unavailable(QStringLiteral("No GPU.")));
  // Neither side carries a reason a person could read, so the case itself must count in the
  // comparison.
  QVERIFY(A::notInstalled() != A::unavailable(QString()));
  QVERIFY(A::available() != A::notInstalled());

  // The two unequal values below each change one field of this status, so dropping either field
  // from the comparison would fail.
  const AIProviderStatus status{AIProviderID::qwenLocal, A::notInstalled()};
  QVERIFY(status == (AIProviderStatus{AIProviderID::qwenLocal, A::notInstalled()}));
  QVERIFY(status != (AIProviderStatus{AIProviderID::appleSystemModel, A::notInstalled()}));
  QVERIFY(status != (AIProviderStatus{AIProviderID::qwenLocal, A::available()}));

  const MailIntelligenceResult plain{AIProviderID::qwenLocal, QStringLiteral("{\"a\":1}"), std::nullopt};
  // A copy with one field changed, so the difference can come only from structuredJSON, even
  // though its bytes match the text.
  MailIntelligenceResult structured = plain;
  structured.structuredJSON = QByteArray("{\"a\":1}");
  QVERIFY(plain != structured);
  QVERIFY(plain == (MailIntelligenceResult{AIProviderID::qwenLocal, QStringLiteral("{\"a\":1}"), std::nullopt}));
  MailIntelligenceResult empty = plain;
  // Assigning an empty QByteArray still gives the optional a value, unlike the nullopt it held.
  empty.structuredJSON = QByteArray();
  QVERIFY(empty != plain);  // present though empty is not absent
  QVERIFY(plain != (MailIntelligenceResult{AIProviderID::appleSystemModel, plain.text, std::nullopt}));

  using E = MailIntelligenceError;
  const QString text = QStringLiteral("The model is busy.");
  // Both errors carry the same text, so only their case tells them apart.
  QVERIFY(E::invalidInput(text) != E::generationFailed(text));
  QVERIFY(E::generationFailed(text) == E::generationFailed(text));
  QVERIFY(E::generationFailed(text) != E::generationFailed(QStringLiteral("Other.")));
  QVERIFY(E::modelNotInstalled() == E::modelNotInstalled());
  // The two report lists name the same provider and differ only in the reason inside, so equality
  // must reach down to that text.
  const AIProviderReports one{{AIProviderID::qwenLocal, A::unavailable(QStringLiteral("No GPU."))}};
  const AIProviderReports other{{AIProviderID::qwenLocal, A::unavailable(QStringLiteral("Low memory."))}};
  QVERIFY(E::noProviderAvailable(one) == E::noProviderAvailable(one));
  QVERIFY(E::noProviderAvailable(one) != E::noProviderAvailable(other));
  QVERIFY(E::noProviderAvailable(one) != E::noProviderAvailable({}));
  // The report list is empty and the other error has none, yet their cases differ, so they are not
  // equal.
  QVERIFY(E::noProviderAvailable({}) != E::modelNotInstalled());
}

void VocabularyTest::errorsReadTheirTexts() {
  using E = MailIntelligenceError;
  const struct {
    E error;
    E::Case which;
    const char* caseText;
    // Two cases have a fixed sentence, and the other two read exactly as the text they were given.
    // The row with a report shows that the reports do not change the sentence of
    // noProviderAvailable.
    const char* description;
  } rows[] = {
      {E::noProviderAvailable({}), E::Case::noProviderAvailable, "noProviderAvailable",
       "No on-device intelligence provider is available."},
      {E::noProviderAvailable({{AIProviderID::appleSystemModel, AIProviderAvailability::notInstalled()}}),
       E::Case::noProviderAvailable, "noProviderAvailable", "No on-device intelligence provider is available."},
      {E::invalidInput(QStringLiteral("Nothing to translate.")), E::Case::invalidInput, "invalidInput",
       "Nothing to translate."},
      {E::generationFailed(QStringLiteral("模型忙")), E::Case::generationFailed, "generationFailed", "模型忙"},
      {E::modelNotInstalled(), E::Case::modelNotInstalled, "modelNotInstalled",
       "The local Qwen model must be installed before using this feature."},
  };
  for (const auto& row : rows) {
    QCOMPARE(row.error.which(), row.which);
    QCOMPARE(row.error.description(), QString::fromUtf8(row.description));
    // what() must hold the description as UTF-8. The Chinese row would fail if the text went
    // through a narrower encoding.
    QCOMPARE(QString::fromUtf8(row.error.what()), QString::fromUtf8(row.description));
    QCOMPARE(mailIntelligenceErrorCaseText(row.which), QString::fromUtf8(row.caseText));
    // The case name must lead back to the same case. The capitalised name after the loop shows
    // that the match is exact.
    QCOMPARE(mailIntelligenceErrorCaseFromText(QString::fromUtf8(row.caseText)), std::optional(row.which));
  }
  QCOMPARE(mailIntelligenceErrorCaseFromText(QStringLiteral("NoProviderAvailable")), std::nullopt);
  // Thrown and caught as the kit's tasks carry it.
  try {
    // Caught as std::exception, so the text must be there for a handler that does not know the
    // concrete type.
    throw E::generationFailed(QStringLiteral("x"));
  } catch (const std::exception& caught) {
    QCOMPARE(QString::fromUtf8(caught.what()), QStringLiteral("x"));
  }
}

void VocabularyTest::fixedErrorTextsFollowTheLanguageAtEachRead() {
  // All three errors are made before the language changes, so a text fixed when the error was
  // built would stay English and fail below.
  const auto error = MailIntelligenceError::modelNotInstalled();
  const auto none = MailIntelligenceError::noProviderAvailable({});
  const auto payload = MailIntelligenceError::generationFailed(QStringLiteral("As the maker wrote it."));
  QVERIFY(installCatalogue(Language::simplifiedChinese));
  // The texts are copied out while Chinese is installed. Reading them after the switch back would
  // give English.
  const QString chineseInstall = error.description();
  const QString chineseNone = none.description();
  const QString chinesePayload = payload.description();
  // English returns before the checks on the copied texts. A failing QVERIFY leaves the function
  // at once, and later tests would otherwise run in Chinese.
  installCatalogue(Language::english);
  // Checks only that the text changed and is not empty, so a better translation does not break the
  // test.
  QVERIFY(chineseInstall != QStringLiteral("The local Qwen model must be installed before using this feature."));
  QVERIFY(!chineseInstall.isEmpty());
  QVERIFY(chineseNone != QStringLiteral("No on-device intelligence provider is available."));
  QCOMPARE(chinesePayload, QStringLiteral("As the maker wrote it."));
  // The same error object reads English again.
  QCOMPARE(error.description(), QStringLiteral("The local Qwen model must be installed before using this feature."));
}

// QtTest runs this first, then calls evidenceLabels() once for each row.
void VocabularyTest::evidenceLabels_data() {
  // The column names and types must match the QFETCH lines in evidenceLabels(), which look them up
  // by name.
  QTest::addColumn<QStringList>("words");
  QTest::addColumn<QString>("label");
  QTest::newRow("sent") << QStringList{"sent"} << "Seen in Sent mail";
  // "sent" wins although "delivery" stands before it, so the label follows the strength of the
  // word and not its place in the list.
  QTest::newRow("delivery and sent") << QStringList{"delivery", "sent"} << "Seen in Sent mail";
  // "delivery" is found in second place, after a word that has no label of its own.
  QTest::newRow("delivery") << QStringList{"recipient", "delivery"} << "Seen in delivery headers";
  QTest::newRow("other words") << QStringList{"recipient", "cc"} << "Seen in incoming recipients";
  QTest::newRow("empty") << QStringList{} << "Seen in incoming recipients";
  // A capital letter, a longer word and a leading space each miss, so the list falls back to the
  // same label as an empty one.
  QTest::newRow("exact words only") << QStringList{"Sent", "deliveries", " sent"} << "Seen in incoming recipients";
}

void VocabularyTest::evidenceLabels() {
  QFETCH(QStringList, words);
  QFETCH(QString, label);
  QCOMPARE(identityVerificationEvidenceLabel(words), label);
}

PIMO_APP_TEST(VocabularyTest)
#include "vocabulary_test.moc"
