#pragma once
// The paths of the backend, as the server routes them. The app appends each to its backend
// base address (an origin ending with "/"), so every path starts with "/backend/".

namespace kivora::wire {

// Form posts.
inline constexpr const char* kRegisterPath = "/backend/Register.php";
inline constexpr const char* kGetProfilePath = "/backend/GetProfile.php";
inline constexpr const char* kUpdateProfilePath = "/backend/UpdateProfile.php";
inline constexpr const char* kNewBotikaPath = "/backend/NewBotika.php";
inline constexpr const char* kMessagesPath = "/backend/Messages.php";
inline constexpr const char* kGetFavoritesPath = "/backend/GetFavorites.php";
inline constexpr const char* kUpdateFavoritesPath = "/backend/UpdateFavorites.php";
inline constexpr const char* kUpdateDeletePath = "/backend/UpdateDelete.php";
inline constexpr const char* kSendCodePath = "/backend/SendCode.php";
inline constexpr const char* kCheckCodePath = "/backend/CheckCode.php";
inline constexpr const char* kGetGeneralInfoPath = "/backend/GetGeneralInfo.php";
inline constexpr const char* kGetPrivacyPath = "/backend/GetPrivacy.php";

// The multipart upload of a profile photo.
inline constexpr const char* kUploadImageProfilePath = "/backend/UploadImageProfile.php";

// Picture folders: a picture is fetched by its folder followed by its file name.
inline constexpr const char* kProfilePicturesPath = "/backend/Images/Profile/";
inline constexpr const char* kMessagePicturesPath = "/backend/Images/Messages/";
inline constexpr const char* kMenuPicturesPath = "/backend/Images/Menu/";

}  // namespace kivora::wire
