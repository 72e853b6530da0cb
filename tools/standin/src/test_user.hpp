// The one user the identity provider signs in and the cloud service knows.
#pragma once

namespace standin::test_user {

inline constexpr const char* kId = "usr_3kT9wQm2Zp7Lx4Vb";
inline constexpr const char* kEmail = "alex.morgan@riverside-clinic.example";
inline constexpr const char* kFirstName = "Alex";
inline constexpr const char* kLastName = "Morgan";
inline constexpr const char* kOrganizationId = "org_8fJ2nR6tYc1Hs5Dq";
inline constexpr const char* kOrganizationName = "riverside-medical-centre";
inline constexpr const char* kOrganizationDisplayName = "Riverside Medical Centre";

}  // namespace standin::test_user
