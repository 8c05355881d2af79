/*
 * Builds a request from its parts, deriving the method enum from the method name, looks up header
 * values by name, and maps status codes to reason phrases.
 */
#include "http/HttpRequest.h"

#include "http/HttpResponse.h"

namespace velnor::devstack {

HttpRequest::HttpRequest(QByteArray methodName, QUrl url, Headers headers, QByteArray body)
    : m_methodName(std::move(methodName))
    , m_method(methodFromName(m_methodName))
    , m_url(std::move(url))
    , m_headers(std::move(headers))
    , m_body(std::move(body))
{}

QByteArray HttpRequest::value(const QByteArray& name) const
{
    // A linear scan in arrival order, so with repeated headers the first wins; a missing header
    // and one with an empty value both give an empty array.
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpRequest::Method HttpRequest::methodFromName(const QByteArray& name)
{
    static const QPair<const char*, Method> kMethods[] = {
        {"GET", Method::Get},       {"POST", Method::Post}, {"PUT", Method::Put},
        {"DELETE", Method::Delete}, {"HEAD", Method::Head}, {"OPTIONS", Method::Options},
        {"PATCH", Method::Patch},
    };
    for (const auto& [text, method] : kMethods) {
        // The comparison is case-sensitive: "get" gives Method::Unknown, while methodName() still
        // holds the text as sent.
        if (name == text) {
            return method;
        }
    }
    return Method::Unknown;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 505:
        return "HTTP Version Not Supported";
    // Codes not listed get the generic "Status" rather than an empty phrase.
    default:
        return "Status";
    }
}

} // namespace velnor::devstack
