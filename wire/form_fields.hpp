#pragma once
// The names of the form fields the app posts. They are part of the protocol as deployed apps
// send them, odd spellings included ("FirsNameField"): a corrected name would be a new protocol.

namespace kivora::wire {

// Register and UpdateProfile.
inline constexpr const char* kEmailField = "EmailField";
inline constexpr const char* kLanguageField = "LanguageField";
inline constexpr const char* kFirstNameField = "FirsNameField";
inline constexpr const char* kLastNameField = "LastNameField";
inline constexpr const char* kPhoneField = "PhoneField";
inline constexpr const char* kAgreeField = "AgreeField";
inline constexpr const char* kCreationDate = "CreationDate";
inline constexpr const char* kBloodgroupField = "BloodgroupField";
inline constexpr const char* kAllergiesField = "AllergiesField";

// GetProfile, UpdateFavorites and UpdateDelete name the account by this field.
inline constexpr const char* kIdEmail = "IdEmail";
inline constexpr const char* kNewFavorites = "NewFavorites";
inline constexpr const char* kNewDelete = "NewDelete";

// SendCode and CheckCode.
inline constexpr const char* kEmail = "Email";
inline constexpr const char* kCode = "Code";

// Content: the text pages and the message list by language, a favourite by its id, the
// pharmacies on duty by month name and year.
inline constexpr const char* kLanguage = "Language";
inline constexpr const char* kIdFavorite = "IdFavorite";
inline constexpr const char* kMonth = "Month";
inline constexpr const char* kYear = "Year";

// The file part of the photo upload; its file name is the account's address followed by ".jpg".
inline constexpr const char* kPhotoFilePart = "file";

}  // namespace kivora::wire
