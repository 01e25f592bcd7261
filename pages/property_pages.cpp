/*
 * Gives each of the three property pages a creation function that builds the page around its outer
 * object through one shared template.
 */
#include "pages/property_pages.h"

#include <new>

namespace vordic {
namespace {

template <typename Page>
CUnknown* Create(IUnknown* outer, HRESULT* result) {
  // Allocation failure gives null instead of throwing, and only then is *result written, so a
  // successful creation leaves *result as the caller set it.
  auto* page = new (std::nothrow) Page(outer);
  if (!page && result) *result = E_OUTOFMEMORY;
  return page;
}

}  // namespace

CUnknown* CMainPage::CreateInstance(IUnknown* outer, HRESULT* result) { return Create<CMainPage>(outer, result); }
CUnknown* CPreferencesPage::CreateInstance(IUnknown* outer, HRESULT* result) {
  return Create<CPreferencesPage>(outer, result);
}
CUnknown* CAboutPage::CreateInstance(IUnknown* outer, HRESULT* result) { return Create<CAboutPage>(outer, result); }

}  // namespace vordic
