#pragma once

#include <QString>

// The addresses of the web search and the map, made from the URL templates of the settings.
// Every value is encoded before it goes into a template, so that no value can change the host,
// the path or the parameters the template gives.
namespace WebTemplates {

// A search value: ASCII letters, digits and the capitals Ä, Ö, Ü stay as typed; ü, ö, ä and ß
// become %FC, %F6, %E4 and %DF; every other character becomes its UTF-8 bytes, each "%" and two
// upper-case hexadecimal digits.
QString searchValue(const QString &value);
// A map value: ASCII letters and digits stay, a space becomes "+", every other character its
// UTF-8 bytes as "%XX" (ü gives %C3%BC).
QString mapValue(const QString &value);

// "search.number" with "%@searchName%" and "%@searchCity%" filled; empty for an empty template.
QString searchUrl(const QString &tmpl, const QString &name, const QString &city);
// "search.invers" with "%@searchNumber%" filled; empty for an empty template.
QString inversUrl(const QString &tmpl, const QString &number);
// "map.view" with "%@street%", "%@city%" (postcode "+" city) and "%@country%" filled; in the
// template's own text a space becomes "+" and ü, ö, ä, ß their UTF-8 "%XX" forms.
QString mapUrl(const QString &tmpl, const QString &street, const QString &postcode,
               const QString &city, const QString &country);

} // namespace WebTemplates
