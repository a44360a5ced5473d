/*
 * Reacts to property changes of an account object by finding the gateway's account record whose
 * name matches the account's Skype name and mirroring status, balance and balance currency into
 * it, saving the record through rdxml when one exists. A login or logout is acted on only by the
 * first handler to claim the shared flagchange flag. A logout also calls skypeAccountLogin() on
 * the gateway of the session that owns this account.
 */
#include "SkypeApi/CAccount.h"

#include <cstdlib>
#include <string>

#include "SkypeApi/CSkype.h"
#include "SkypeApi/GatewayEvents.h"
#include "Tools/ReadXml.h"
#include "Velmora/registry/Clock.h"
#include "Velmora/registry/Registry.h"
#include "Velmora/registry/Trace.h"

namespace {

// The account record whose name matches the Skype name, compared over the
// record name's length without regard to case.
S_Skype* find_record(const SEString& skypename) {
  for (auto& [id, sk] : skypes) {
    if (cmpstr(sk.name.c_str(), skypename.data(), static_cast<int>(sk.name.size()))) return &sk;
  }
  return nullptr;
}

}  // namespace

CAccount::CAccount(unsigned oid, SERootObject* root) : Account(oid, root) {}

CAccount::~CAccount() {}

unsigned CAccount::getStatus() { return GetUintProp(P_STATUS); }

void CAccount::OnChange(int prop) {
  SEString skypename = GetStrProp(P_SKYPENAME);
  S_Skype* record = find_record(skypename);
  // The changed property's value is read once, as a string, and reused by the balance cases.
  SEString value = GetProp(prop);
  if (argdebug) {
    SEStringList debug = getPropDebug(prop, value);
    GW_TRACE("ACCOUNT.%s:%s = %s prop=%d P_STATUS=%d\n\n", skypename.data(), debug.size() > 1 ? debug[1].data() : "",
             value.data(), prop, static_cast<int>(P_STATUS));
  }

  switch (prop) {
  case P_STATUS: {
    unsigned status = getStatus();
    GW_TRACE("ACCOUNT GetUintProp=%u %d %d\n\n", status, static_cast<int>(LOGGED_IN), static_cast<int>(LOGGED_OUT));
    if (status == LOGGED_IN) {
      GW_TRACE("LOGGED in %s \n\n", skypename.data());
      // The proxy's changes come on several processor threads, and each
      // reads the status cached by then: the first to claim the flag acts.
      if (record && !flagchange.exchange(true)) {
        record->status = true;
        record->loginedtime = gw_time();
        GW_TRACE("%s loggedtime= %ld \n\n", record->name.c_str(), static_cast<long>(record->loginedtime.load()));
        if (rdxml) rdxml->SaveSkype(record, 3);
      }
    } else if (status == LOGGED_OUT && record) {
      GW_TRACE("LOGGED out %s \n\n", skypename.data());
      if (!flagchange.exchange(true)) {
        record->status = false;
        if (rdxml) rdxml->SaveSkype(record, 3);
      }
      CSkype* session = static_cast<CSkype*>(getRoot());
      if (session && session->gateway()) session->gateway()->skypeAccountLogin();
    }
    break;
  }
  case P_SKYPEOUT_BALANCE:
    if (record) {
      // strtoul reads a base-10 prefix: a non-numeric value gives 0, and a value beyond 32 bits is
      // truncated by the cast.
      record->balance = static_cast<uint32_t>(strtoul(value.data(), nullptr, 10));
      GW_TRACE("%s balance %u \n\n", record->name.c_str(), record->balance.load());
      if (rdxml) rdxml->SaveSkype(record, 2);
    }
    break;
  case P_SKYPEOUT_BALANCE_CURRENCY:
    if (record) {
      // The currency goes to the gateway-wide configuration rather than the record, yet only when
      // a record matched.
      gwconfig.skypecredittype = value.data();
      GW_TRACE("skypecredittype %s \n\n", value.data());
    }
    break;
  default:
    break;
  }
}
