#!/usr/bin/python3
"""crewlist's listing as many users would write it with python-ldap: the same searches one after
another, and the same JSON document on standard output.

    crewlist_reference.py URL

TLS files come from ~/.ldaprc, as for crewlist.
"""
import json
import sys

import ldap

ROLES = ("owner", "client", "executor", "leader", "member")


def main(url):
    connection = ldap.initialize(url)
    connection.sasl_external_bind_s()
    base = connection.whoami_s().split(",ou=people,", 1)[1]
    cache = {}

    def search_person(dn):
        entries = connection.search_s(dn, ldap.SCOPE_BASE, "(objectClass=person)", ["displayName", "uid"])
        return [{"dn": entry_dn, "display_name": attributes["displayName"][0].decode(),
                 "uid": attributes["uid"][0].decode()}
                for entry_dn, attributes in entries]

    def search_organization(dn):
        persons = []
        for _, attributes in connection.search_s(dn, ldap.SCOPE_BASE, "(objectClass=organization)",
                                                 ["systemAdministrator"]):
            for administrator in attributes.get("systemAdministrator", []):
                persons += search_person(administrator.decode())
        return persons

    def search_fitting_type(dn):
        if dn not in cache:
            if "ou=organizations" in dn:
                cache[dn] = search_organization(dn)
            elif "ou=people" in dn:
                cache[dn] = search_person(dn)
            elif "ou=accounts" in dn:
                cache[dn] = []
            else:
                sys.exit(f"no fitting type for {dn}")
        return cache[dn]

    projects = []
    for _, attributes in connection.search_s("ou=projects," + base, ldap.SCOPE_ONELEVEL, "(objectClass=project)",
                                             ["cn", *ROLES]):
        persons = []
        for role in ROLES:
            for dn in attributes.get(role, []):
                persons += search_fitting_type(dn.decode())
        persons.sort(key=lambda person: person["uid"])
        unique = [person for index, person in enumerate(persons) if index == 0 or person != persons[index - 1]]
        cn = attributes.get("cn", [])
        projects.append({"display_name": cn[0].decode() if len(cn) == 1 else None, "persons": unique})
    projects.sort(key=lambda project: (project["display_name"] is not None, project["display_name"] or ""))
    print(json.dumps(projects, ensure_ascii=False, separators=(",", ":")))


if __name__ == "__main__":
    main(sys.argv[1])
