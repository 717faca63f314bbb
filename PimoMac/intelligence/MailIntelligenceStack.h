// The private assistant and the local model's delivery, built once at
// launch, before the application model, and handed to it.
//
//   MailIntelligenceComponents parts = makeLocalIntelligenceStack(
//       QwenModelStore::defaultModelsRoot(), QwenModelDeliveryConfiguration::fromBuildSettings());
//   ThreadIntelligenceModel model(parts.service, clock);   // the application model's
//
// One model store (a signature required) serves both the local provider
// and the delivery manager, so a pack the manager installs, restores or
// removes is what the provider's next request sees, without a restart. The
// assistant asks the local model first, then the system's model. Building
// the stack reads no file, creates no folder and loads no model, and never
// fails: a configuration that cannot deliver only makes
// isDeliveryConfigured false (the assistant is complete all the same).
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>

class QSslCertificate;

namespace pimo::ui {

class HardwareProbe;
class MailIntelligenceServing;
class QwenModelDelivering;
struct QwenModelDeliveryConfiguration;

struct MailIntelligenceComponents {
  // The assistant (a LocalMailIntelligenceService over the router).
  std::shared_ptr<MailIntelligenceServing> service;
  // The local model's delivery (the QwenModelDeliveryManager).
  std::shared_ptr<QwenModelDelivering> delivery;
  // The configuration can deliver a model (its validate()).
  bool isDeliveryConfigured = false;
};

MailIntelligenceComponents makeLocalIntelligenceStack(QString modelsRoot, QwenModelDeliveryConfiguration configuration);
// The same with the hardware probe of the preflight and the downloader's
// authorities besides the system's (the test build's CA).
MailIntelligenceComponents makeLocalIntelligenceStack(QString modelsRoot, QwenModelDeliveryConfiguration configuration,
                                                      const HardwareProbe& probe,
                                                      QList<QSslCertificate> extraCertificates);

}  // namespace pimo::ui
