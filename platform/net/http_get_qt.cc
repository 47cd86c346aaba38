#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "platform/net/http_get.h"

namespace orvalise::platform {
namespace {

class QtHttpClient : public HttpClient {
 public:
  QtHttpClient() {
    // Loopback requests must never be sent to a proxy from the environment.
    manager_.setProxy(QNetworkProxy::NoProxy);
  }

  // Requests still open when the program ends are dropped without calling
  // their completions: what those would reach is being torn down too.
  ~QtHttpClient() override {
    for (QNetworkReply* reply : manager_.findChildren<QNetworkReply*>()) QObject::disconnect(reply, nullptr, nullptr, nullptr);
  }

  void get(const HttpGetRequest& request, std::function<void(std::optional<int>)> completion) override {
    QNetworkRequest qRequest(QUrl(QString::fromStdString(request.url)));
    qRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    for (const auto& [name, value] : request.headers) {
      qRequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    QNetworkReply* reply = manager_.get(qRequest);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion = std::move(completion)] {
      QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      reply->deleteLater();
      completion(status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt);
    });
  }

 private:
  QNetworkAccessManager manager_;
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient() { return std::make_unique<QtHttpClient>(); }

}  // namespace orvalise::platform
