/* The directory work of crewlist, done the plainest fast way with OpenLDAP's libldap: the same
 * bind, Who am I? and searches, one after another, and nothing printed. Its time is the floor
 * for crewlist, whose own work per lookup should vanish beside the round trip.
 *
 *   crewlist_reference URL
 *
 * TLS files come from ~/.ldaprc, as for crewlist. Exits with status 1 and a line on standard
 * error when anything fails. */
#include <lber.h>
#include <ldap.h>
#include <search.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static LDAP *directory;

static void fail(const char *what, int code) {
  fprintf(stderr, "crewlist_reference: %s: %s\n", what, ldap_err2string(code));
  exit(1);
}

static LDAPMessage *search(const char *base, int scope, const char *filter, char **attributes) {
  LDAPMessage *result = NULL;
  const int code =
      ldap_search_ext_s(directory, base, scope, filter, attributes, 0, NULL, NULL, NULL, LDAP_NO_LIMIT, &result);
  if (code != LDAP_SUCCESS) {
    fail(base, code);
  }
  return result;
}

/* The values of one attribute as NUL-terminated copies, ended by NULL; free with free_texts. */
static char **texts_of(LDAPMessage *entry, const char *attribute) {
  struct berval **values = ldap_get_values_len(directory, entry, attribute);
  const int count = ldap_count_values_len(values);
  char **texts = calloc((size_t)count + 1, sizeof *texts);
  if (texts == NULL) {
    fail("calloc", LDAP_NO_MEMORY);
  }
  for (int index = 0; index < count; ++index) {
    texts[index] = strndup(values[index]->bv_val, values[index]->bv_len);
  }
  ldap_value_free_len(values);
  return texts;
}

static void free_texts(char **texts) {
  for (char **text = texts; *text != NULL; ++text) {
    free(*text);
  }
  free(texts);
}

/* Reads what crewlist keeps of a person, the DN and two values, and drops it. */
static void search_person(const char *dn) {
  char *attributes[] = {"displayName", "uid", NULL};
  LDAPMessage *result = search(dn, LDAP_SCOPE_BASE, "(objectClass=person)", attributes);
  for (LDAPMessage *entry = ldap_first_entry(directory, result); entry != NULL;
       entry = ldap_next_entry(directory, entry)) {
    ldap_memfree(ldap_get_dn(directory, entry));
    free_texts(texts_of(entry, "displayName"));
    free_texts(texts_of(entry, "uid"));
  }
  ldap_msgfree(result);
}

/* Like crewlist, administrators are looked up every time, not remembered. */
static void search_organization(const char *dn) {
  char *attributes[] = {"systemAdministrator", NULL};
  LDAPMessage *result = search(dn, LDAP_SCOPE_BASE, "(objectClass=organization)", attributes);
  for (LDAPMessage *entry = ldap_first_entry(directory, result); entry != NULL;
       entry = ldap_next_entry(directory, entry)) {
    char **administrators = texts_of(entry, "systemAdministrator");
    for (char **administrator = administrators; *administrator != NULL; ++administrator) {
      search_person(*administrator);
    }
    free_texts(administrators);
  }
  ldap_msgfree(result);
}

/* True the first time a DN comes up; the table keeps the DN. */
static int first_time(const char *dn) {
  ENTRY item = {(char *)dn, NULL};
  if (hsearch(item, FIND) != NULL) {
    return 0;
  }
  item.key = strdup(dn);
  if (item.key == NULL || hsearch(item, ENTER) == NULL) {
    fail("hsearch", LDAP_NO_MEMORY);
  }
  return 1;
}

static void resolve(const char *dn) {
  if (!first_time(dn)) {
    return;
  }
  if (strstr(dn, "ou=organizations") != NULL) {
    search_organization(dn);
  } else if (strstr(dn, "ou=people") != NULL) {
    search_person(dn);
  } else if (strstr(dn, "ou=accounts") == NULL) {
    fail(dn, LDAP_INVALID_DN_SYNTAX);
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: crewlist_reference URL\n");
    return 2;
  }
  int code = ldap_initialize(&directory, argv[1]);
  if (code != LDAP_SUCCESS) {
    fail(argv[1], code);
  }
  const int version = LDAP_VERSION3;
  ldap_set_option(directory, LDAP_OPT_PROTOCOL_VERSION, &version);
  /* Empty credentials rather than none: the server then binds in one step. */
  struct berval no_credentials = {0, ""};
  code = ldap_sasl_bind_s(directory, NULL, "EXTERNAL", &no_credentials, NULL, NULL, NULL);
  if (code != LDAP_SUCCESS) {
    fail("bind", code);
  }
  struct berval *identity = NULL;
  code = ldap_whoami_s(directory, &identity, NULL, NULL);
  if (code != LDAP_SUCCESS) {
    fail("Who am I?", code);
  }
  /* dn:uid=<name>,ou=people,<base> */
  const char unit[] = ",ou=people,";
  char *whoami = strndup(identity->bv_val, identity->bv_len);
  const char *unit_start = strstr(whoami, unit);
  if (unit_start == NULL) {
    fail(whoami, LDAP_INVALID_DN_SYNTAX);
  }
  char projects_base[1024];
  snprintf(projects_base, sizeof projects_base, "ou=projects,%s", unit_start + sizeof unit - 1);
  free(whoami);
  ber_bvfree(identity);

  if (hcreate(1u << 18) == 0) {
    fail("hcreate", LDAP_NO_MEMORY);
  }
  char *roles[] = {"owner", "client", "executor", "leader", "member"};
  char *attributes[] = {"cn", "owner", "client", "executor", "leader", "member", NULL};
  LDAPMessage *projects = search(projects_base, LDAP_SCOPE_ONELEVEL, "(objectClass=project)", attributes);
  for (LDAPMessage *project = ldap_first_entry(directory, projects); project != NULL;
       project = ldap_next_entry(directory, project)) {
    ldap_memfree(ldap_get_dn(directory, project));
    free_texts(texts_of(project, "cn"));
    for (size_t role = 0; role < sizeof roles / sizeof *roles; ++role) {
      char **related = texts_of(project, roles[role]);
      for (char **dn = related; *dn != NULL; ++dn) {
        resolve(*dn);
      }
      free_texts(related);
    }
  }
  ldap_msgfree(projects);
  /* Like crewlist, no unbind: the connection ends with the process. */
  return 0;
}
